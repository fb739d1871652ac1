// Help > Help: the platform's help viewer on "help.chm", or the desktop's
// handler for that file.
#pragma once

enum class HelpLaunch { HelpViewer, DesktopHandler, Nothing };

// Starts "hh.exe help.chm" when an hh.exe is on the search path; otherwise
// opens help.chm of the working folder with the desktop's default handler.
// Never waits and never reports a failure to the user.
HelpLaunch startHelpViewer();
