// Resource ids of the framework layer's tests.
#pragma once
#define IDD_EXCHANGE 100
#define IDC_NAME 1001
#define IDC_COUNT 1002
#define IDC_FLAG 1003
#define IDC_BIG 1004
#define IDC_UNSIGNED 1005
#define IDC_OWNERBTN 1006
#define IDC_LIST 1007
#define IDS_GREETING 200
#define IDS_LONG 201
// The same number may serve twice because strings and other resource types are numbered apart. A
// CFrameWnd looks up its title string under its frame resource id.
#define IDS_FRAME 128
#define IDR_FRAME 128
#define IDM_CMD_ONE 32771
#define IDM_CMD_TWO 32772
#define IDD_DEMO 110
#define IDC_DEMO_LIST 1101
#define IDC_DEMO_TREE 1102
#define IDC_DEMO_PROGRESS 1103
#define IDC_DEMO_RICH 1104
#define IDD_PAGE 120
#define IDC_PAGE_EDIT 1201
