// The asynchronous printer notification service: the channel, callback, data-object and
// registration interfaces, and the calls that register listeners for a printer and open channels
// to them. Listeners and channels may live in different processes of one system root.
#pragma once

#include "unknwn.h"
#include "wintypes.h"

#include <cstddef>
#include <string_view>

typedef GUID PrintAsyncNotificationType;

enum PrintAsyncNotifyUserFilter {
    kPerUser = 0,  // only listeners of the sender's own user
    kAllUsers = 1, // listeners of every user
};

enum PrintAsyncNotifyConversationStyle {
    kBiDirectional = 0,  // listeners may answer on the channel
    kUniDirectional = 1, // notifications only go from the channel's creator to the listeners
};

// Type of the data object a registration's callback receives (with no channel) when the service
// ends the registration: {BA9A5027-A70E-4AE7-9B7D-EB3E06AD4157}.
inline constexpr GUID NOTIFICATION_RELEASE = {
    0xBA9A5027, 0xA70E, 0x4AE7, {0x9B, 0x7D, 0xEB, 0x3E, 0x06, 0xAD, 0x41, 0x57}};

inline constexpr IID IID_IPrintAsyncNotifyDataObject = {
    0x77CF513E, 0x5D49, 0x4789, {0x9F, 0x30, 0xD0, 0x82, 0x2B, 0x33, 0x5C, 0x0D}};
inline constexpr IID IID_IPrintAsyncNotifyChannel = {
    0x4A5031B1, 0x1F3F, 0x4DB0, {0xA4, 0x62, 0x45, 0x30, 0xED, 0x8B, 0x04, 0x51}};
inline constexpr IID IID_IPrintAsyncNotifyCallback = {
    0x7DEF34C1, 0x9D92, 0x4C99, {0xB3, 0xB3, 0xDB, 0x94, 0xA9, 0xD4, 0x19, 0x1B}};
inline constexpr IID IID_IPrintAsyncNotifyRegistration = {
    0x0F6F27B6, 0x6F86, 0x4591, {0x92, 0x03, 0x64, 0xC3, 0xBF, 0xAD, 0xED, 0xFE}};

// The bytes of one notification and their type. AcquireData hands out pointers into the object
// and adds a reference; ReleaseData drops it.
struct IPrintAsyncNotifyDataObject : IUnknown {
    virtual HRESULT AcquireData(BYTE** data, ULONG* size, PrintAsyncNotificationType** type) = 0;
    virtual HRESULT ReleaseData() = 0;

protected:
    ~IPrintAsyncNotifyDataObject() = default;
};

// One conversation. SendNotification sends a data object to the other side; CloseChannel sends a
// last one (or none, with null) and ends the conversation for both sides.
struct IPrintAsyncNotifyChannel : IUnknown {
    virtual HRESULT SendNotification(IPrintAsyncNotifyDataObject* data) = 0;
    virtual HRESULT CloseChannel(IPrintAsyncNotifyDataObject* data) = 0;

protected:
    ~IPrintAsyncNotifyChannel() = default;
};

// What a party implements to hear from the other side. Both calls come on a thread of the service
// and must not wait for a person.
//
// OnEventNotify of a registration's callback receives the conversation's channel with a reference
// that the callee owns: it answers on the channel and then releases it. Every other call (a
// channel creator's OnEventNotify, and ChannelClosed on either side) lends the channel for the
// length of the call only. ChannelClosed comes once per conversation: with the other side's last
// data object when it closed the channel, or with none when the other side went away (its process
// ended or it released the channel) or, for a channel's creator, when no listener took the
// notification.
struct IPrintAsyncNotifyCallback : IUnknown {
    virtual HRESULT OnEventNotify(IPrintAsyncNotifyChannel* channel, IPrintAsyncNotifyDataObject* data) = 0;
    virtual HRESULT ChannelClosed(IPrintAsyncNotifyChannel* channel, IPrintAsyncNotifyDataObject* data) = 0;

protected:
    ~IPrintAsyncNotifyCallback() = default;
};

// A listener made by RouterRegisterForPrintAsyncNotifications: it listens between
// RegisterForNotifications and UnregisterForNotifications.
struct IPrintAsyncNotifyRegistration : IUnknown {
    virtual HRESULT RegisterForNotifications() = 0;
    virtual HRESULT UnregisterForNotifications() = 0;

protected:
    ~IPrintAsyncNotifyRegistration() = default;
};

// Listens for channels opened on the printer `name` with the notification type `type`; returns
// the registration's handle, which UnRegisterForPrintAsyncNotifications ends. The registration
// holds a reference to the callback until it ends.
RKAPI HRESULT RegisterForPrintAsyncNotifications(LPCWSTR name, PrintAsyncNotificationType* type,
                                                 PrintAsyncNotifyUserFilter user_filter,
                                                 PrintAsyncNotifyConversationStyle style,
                                                 IPrintAsyncNotifyCallback* callback, HANDLE* registration);
RKAPI HRESULT UnRegisterForPrintAsyncNotifications(HANDLE registration);

// The same listener as an object, not yet listening.
RKAPI HRESULT RouterRegisterForPrintAsyncNotifications(LPCWSTR name, PrintAsyncNotificationType* type,
                                                       PrintAsyncNotifyUserFilter user_filter,
                                                       PrintAsyncNotifyConversationStyle style,
                                                       IPrintAsyncNotifyCallback* callback,
                                                       IPrintAsyncNotifyRegistration** registration);

// Opens a channel on the installed printer `name` to every listener registered for it with the
// same type. The channel holds a reference to the callback until the channel is released. A
// printer that is not installed gives HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME) and no channel.
// A notification sent while nobody listens waits up to the delivery window below for a listener;
// when none comes, the creator's ChannelClosed is called with no data.
RKAPI HRESULT RouterCreatePrintAsyncNotificationChannel(LPCWSTR name, PrintAsyncNotificationType* type,
                                                        PrintAsyncNotifyUserFilter user_filter,
                                                        PrintAsyncNotifyConversationStyle style,
                                                        IPrintAsyncNotifyCallback* callback,
                                                        IPrintAsyncNotifyChannel** channel);

namespace rk::platform {

// How long (platform milliseconds) a notification sent while nobody is registered for the printer
// waits for a registration: long enough for a listener program that was just started to come up.
inline constexpr DWORD kNotificationDeliveryWindow = 10000;

// Ends every registration for `printer` in every process of the root, as the service does when it
// lets go of them: each callback receives NOTIFICATION_RELEASE and the registration stops
// listening. Returns how many registrations were told.
size_t release_print_notifications(std::u16string_view printer);

// The registrations listening for `printer` in every live process of the root.
size_t print_notification_registrations(std::u16string_view printer);

} // namespace rk::platform
