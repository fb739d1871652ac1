// Numeric identifiers of the main dialog's controls and menu commands.
#pragma once

namespace ids {

inline constexpr int Exit = 1;
inline constexpr int Primer1 = 1000;
inline constexpr int PaThreshold = 1001;
inline constexpr int MaxProduct = 1002;
inline constexpr int MinProduct = 1003;
inline constexpr int TemplateList = 1004;
inline constexpr int Primer2 = 1005;
inline constexpr int AddTemplate = 1010;
inline constexpr int RemoveTemplate = 1011;
inline constexpr int ResultDataName = 1015;
inline constexpr int ResultDataBrowse = 1016;
inline constexpr int StartPcr = 1019;
inline constexpr int GelFileName = 1022;
inline constexpr int Lanora = 1023;
inline constexpr int GelFileBrowse = 1024;
inline constexpr int DownThreshold = 1036;
inline constexpr int UpThreshold = 1037;
inline constexpr int Log = 1038;
inline constexpr int TemplateBar = 1039;
inline constexpr int TotalBar = 1040;
inline constexpr int TemplateLabel = 1041;
inline constexpr int PaMean = 1042;     // "Pa = (Iup + Idn) / 2", formula 1
inline constexpr int PaProduct = 1043;  // "Pa = Iup * Idn", formula 2
inline constexpr int SinglePrimer = 1044;

// Menu 136.
inline constexpr int MenuHelp = 32780;
inline constexpr int MenuAbout = 32781;
inline constexpr int MenuExit = 32782;
// The Options menu (a run option without a control of its own).
inline constexpr int MenuEachRecord = 32790;
// TSV, BED and FASTA beside the result file.
inline constexpr int MenuProductTables = 32791;
// Every record a circle (with MenuEachRecord only).
inline constexpr int MenuCircular = 32792;

// The About item of the window's system menu.
inline constexpr int SysAbout = 0x0010;

}  // namespace ids
