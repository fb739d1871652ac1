// Help > Help: the platform's help viewer on "help.chm" where there is one,
// otherwise the manual built into the program.
#pragma once

class QWidget;

enum class HelpLaunch { HelpViewer, Manual };

// Starts "hh.exe help.chm" (from the working folder) when an hh.exe is on
// the search path and starts; otherwise shows the built-in manual in a
// window owned by owner. Never waits.
HelpLaunch openHelp(QWidget* owner);
