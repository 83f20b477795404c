// The window layer in one include: a display-free model of windows, dialogs, controls,
// menus, the message queue and timers, shaped as the platform's user interface so that
// dialog code written against it (numbered controls, DIALOG_* resources, messages) reads
// the same. A view (host.h) shows it; the test driver (platform/win/driver) drives it.
#pragma once

#include "platform/win/clipboard.h"
#include "platform/win/common_dialogs.h"
#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/dialog.h"
#include "platform/win/grid.h"
#include "platform/win/host.h"
#include "platform/win/input.h"
#include "platform/win/mdi.h"
#include "platform/win/menu.h"
#include "platform/win/message.h"
#include "platform/win/other_processes.h"
#include "platform/win/resizable.h"
#include "platform/win/resources.h"
#include "platform/win/shell.h"
#include "platform/win/types.h"
#include "platform/win/window.h"
