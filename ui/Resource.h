// Identifiers of the dialog templates, their controls, the window-menu commands and the
// application icon.
#pragma once

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

inline constexpr int IDD_SALVAGE_DIALOG = 102;
inline constexpr int IDR_APP_ICON = 128;

inline constexpr int IDC_SELECT_SOURCE = 1000;
inline constexpr int IDC_DETAILS_LIST = 1001;
inline constexpr int IDC_RESULT_LIST = 1002;
inline constexpr int IDC_SOURCE_PATH = 1003;
inline constexpr int IDC_SELECT_DEST = 1004;
inline constexpr int IDC_DEST_PATH = 1005;
inline constexpr int IDC_PROGRESS = 1006;
inline constexpr int IDC_BUFFER_SIZE = 1010;
inline constexpr int IDC_STATIC = -1;

// The window menu's own commands; as with IDM_ABOUT_BOX, their low four bits are zero.
inline constexpr unsigned IDM_DEEP_RESCUE = 0x0100;
inline constexpr unsigned IDM_FORMAT_FROM = 0x0110;
inline constexpr unsigned IDM_DAMAGE_MAP = 0x0120;
inline constexpr unsigned IDM_RESCUE_CARD = 0x0130;
inline constexpr unsigned IDM_SAMPLE_RATE = 0x0140;
inline constexpr unsigned IDM_ALSO_READ = 0x0150;
// The copies chosen, one entry each: the kth at IDM_COPY_FIRST + 0x10 * k.
inline constexpr unsigned IDM_COPY_FIRST = 0x1000;
inline constexpr unsigned kMaxCopies = 16;
