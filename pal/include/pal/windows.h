// Everything the platform layer offers, for code that reads like Win32.
#pragma once

#include "pal/bstr.h"
#include "pal/codepage.h"
#include "pal/error.h"
#include "pal/format.h"
#include "pal/handle.h"
#include "pal/message.h"
#include "pal/process.h"
#include "pal/sync.h"
#include "pal/text.h"
#include "pal/thread.h"
#include "pal/time.h"
#include "pal/types.h"
