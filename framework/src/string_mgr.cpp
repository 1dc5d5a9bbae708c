#include "tessel/string_mgr.h"

constinit CZvStringMgr g_zvStringMgr;
