// How a language monitor calls the notification sender: the export's name and type, found with
// GetProcAddress in "rkAsyncUIServer.dll" of the spooler's driver directory.
#pragma once

#include <rkcommon/notify_message.h>
#include <rkplatform/wintypes.h>

// Carries `message` to the tray client of the logged-on user and returns when it has answered.
// The record is passed by value.
typedef void (*PFN_SEND_ASYNC_NOTIFICATION)(LPCWSTR printer_name, rk::common::NOTIFY_MESSAGE message);

inline constexpr char kSendAsyncNotificationName[] = "SendAsyncNotification";
