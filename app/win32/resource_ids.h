// The resources' numbers, shared by tarvex_upgrader.rc and the code (plain macros: the resource
// compiler reads this file too). Numbers the system has always used keep them (147 background,
// 152 icon, 148 accelerators, 153 about, 203 completion, 129 Port Setup, 131 the log's menu).
#ifndef TARVEX_WIN32_RESOURCE_IDS_H
#define TARVEX_WIN32_RESOURCE_IDS_H

#define IDI_PROGRAM 152
#define IDR_ACCELERATORS 148
#define IDD_ABOUT 153
#define IDD_COMPLETION 203
#define IDD_PORT_SETUP 129
#define IDR_LOG_MENU 131

// Pictures (PNG, RCDATA): 1x, and the same plus 1000 for 2x. A button's faces follow its first
// number in the order U (normal), D (pressed), F (focused), X (disabled).
#define IDP_BACKGROUND 147
#define IDP_START 160
#define IDP_OPEN 170
#define IDP_EXIT 180
#define IDP_DOUBLE 1000

// Controls of the main window, as the system numbers them.
#define IDC_PATH 1006
#define IDC_PROGRESS 1007
#define IDC_LOGO 1009
#define IDC_STATUS 1010
#define IDC_START 1011
#define IDC_OPEN 1012
#define IDC_EXIT 1013
#define IDC_PORT_SETUP 1014
#define IDC_FORCE_BOOT 1017
#define IDC_DOWNGRADE 1020

// The about box's labels, the completion dialog's text, Port Setup's lists.
#define IDC_ABOUT_VERSION 1015
#define IDC_ABOUT_NOTICE 1016
#define IDC_ABOUT_ICON 1018
#define IDC_COMPLETION_TEXT 1021
#define IDC_PORT_LIST 1001
#define IDC_BAUD_LIST 1002

// Commands: the accelerators' (the development sequence, Ctrl+T, Ctrl+D), F1, the log menu's.
#define ID_DEV_KEY1 32772
#define ID_DEV_KEY2 32773
#define ID_DEV_KEY3 32774
#define ID_DEV_KEY4 32775
#define ID_DUMP_TOGGLE 57603
#define ID_LOG_TOGGLE 32777
#define ID_HELP_ABOUT 32778
#define ID_LOG_CLEAN 32771
#define ID_LOG_EXIT 32779
// The system menu's About item.
#define IDM_ABOUTBOX 16

#endif
