// The pure parts: the service's frames and socket names, the client's command line and its check
// of received records, and the sender's recognition of a reply.
#include "client.h"
#include "notify_channel.h"
#include "server.h"
#include "test_root.h"

#include <rkcommon/notify_message.h>
#include <rkplatform/strings.h>
#include <rkplatform/windows.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using rk::platform::notify::FrameKind;
using rk::platform::notify::ParseStatus;

// The notification type used in the frames and by ReplyData below.
constexpr GUID kType = {0x0B20806A, 0x328A, 0x4E1C, {0x93, 0x1C, 0x02, 0x50, 0x30, 0x85, 0x74, 0xC7}};

// Writes magic, kind, flags and length as four 32-bit values, low byte first, so 2 becomes 02 00
// 00 00. The result is then resized to the header size, so any header bytes past these sixteen are
// zero.
std::vector<std::byte> header(uint32_t magic, uint32_t kind, uint32_t flags, uint32_t length)
{
    std::vector<std::byte> out;
    for (uint32_t v : {magic, kind, flags, length})
        for (int s = 0; s < 32; s += 8)
            out.push_back(static_cast<std::byte>((v >> s) & 0xFF));
    out.resize(rk::platform::notify::kFrameHeaderSize);
    return out;
}

TEST(Frames, EncodedFrameParsesBackWhole)
{
    const std::byte data[] = {std::byte{1}, std::byte{2}, std::byte{3}};
    auto frame = rk::platform::notify::encode_frame(FrameKind::notify, kType, data, 3, true);
    // The extra byte proves parsing stops after one frame, consuming only the header and three
    // data bytes.
    frame.push_back(std::byte{0x52}); // the start of the next frame
    auto parsed = rk::platform::notify::parse_frame(frame);
    ASSERT_EQ(parsed.status, ParseStatus::frame);
    EXPECT_EQ(parsed.consumed, rk::platform::notify::kFrameHeaderSize + 3);
    EXPECT_EQ(parsed.frame.kind, FrameKind::notify);
    EXPECT_TRUE(parsed.frame.type == kType);
    EXPECT_TRUE(parsed.frame.has_data);
    EXPECT_EQ(parsed.frame.data, std::vector<std::byte>(data, data + 3));
}

TEST(Frames, PartsAndNonsenseAreToldApart)
{
    constexpr uint32_t kMagic = rk::platform::notify::kFrameMagic;
    // Flag 1 marks a frame with data, and the four-byte length is the data's size.
    auto partial = header(kMagic, 2, 1, 4);
    partial.resize(10);
    // Header plus 6159 of the 6160 data bytes the length announces; missing data is reported as
    // incomplete rather than malformed.
    auto six_k = header(kMagic, 2, 1, 6160);
    six_k.resize(six_k.size() + 6159); // one byte missing
    struct Case {
        const char* name;
        std::vector<std::byte> bytes;
        ParseStatus expected;
    };
    // Kinds 2 and 3 are accepted and 0 and 5 are refused. Flag 3 sets a bit other than the data
    // flag. A nonzero length without the data flag is refused, and so is a length of 1 MiB + 1. A
    // close frame with no data parses as a whole frame.
    const Case cases[] = {
        {"nothing", {}, ParseStatus::incomplete},
        {"part of a header", partial, ParseStatus::incomplete},
        {"record one byte short", six_k, ParseStatus::incomplete},
        {"wrong magic", header(0x50545448, 2, 0, 0), ParseStatus::malformed},
        {"kind 0", header(kMagic, 0, 0, 0), ParseStatus::malformed},
        {"kind 5", header(kMagic, 5, 0, 0), ParseStatus::malformed},
        {"unknown flag", header(kMagic, 2, 3, 0), ParseStatus::malformed},
        {"length without data", header(kMagic, 2, 0, 8), ParseStatus::malformed},
        {"length over the limit", header(kMagic, 2, 1, (1u << 20) + 1), ParseStatus::malformed},
        {"close without data", header(kMagic, 3, 0, 0), ParseStatus::frame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rk::platform::notify::parse_frame(c.bytes).status, c.expected);
    }
}

TEST(Frames, SocketNamesCarryTypeAndProcess)
{
    struct Case {
        std::string leaf;
        bool valid;
        pid_t pid;
    };
    // A valid leaf is 32 hex digits, a dash, the decimal process id, another dash and a number. A
    // leading dot, an empty or non-numeric id, non-hex digits and a short type part are each
    // refused.
    const Case cases[] = {
        {"0B20806A328A4E1C931C0250308574C7-1234-0", true, 1234},
        {".0B20806A328A4E1C931C0250308574C7-1234-0", false, 0},
        {"0B20806A328A4E1C931C0250308574C7--0", false, 0},
        {"0B20806A328A4E1C931C0250308574C7-12x4-0", false, 0},
        {"ZZ20806A328A4E1C931C0250308574C7-1234-0", false, 0},
        {"short-1-0", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaf);
        auto parsed = rk::platform::notify::parse_leaf(c.leaf);
        EXPECT_EQ(parsed.has_value(), c.valid);
        if (parsed) {
            EXPECT_EQ(parsed->pid, c.pid);
        }
    }
}

TEST(CommandLine, ArgumentsAsTheClientReadsThem)
{
    struct Case {
        std::u16string argument;
        bool kill;
        std::u16string printer;
        bool refused;
    };
    // KillProcess is matched whole and without regard to case, so "KillProcess2" becomes a printer
    // name. A leading server part up to the first backslash is dropped, two backslashes or none.
    // Only that first part goes, so "\\server\share\more" leaves "share\more". Anything from the
    // first comma on is dropped. 259 characters pass, while 260 are refused and leave no printer.
    const Case cases[] = {
        {u"", false, u"", false},
        {u"KillProcess", true, u"", false},
        {u"kIlLpRoCeSs", true, u"", false},
        {u"KillProcess2", false, u"KillProcess2", false},
        {u"Card Printer USB", false, u"Card Printer USB", false},
        {u"\\\\server\\Card USB", false, u"Card USB", false},
        {u"\\\\server\\Card USB,winspool,USB001", false, u"Card USB", false},
        {u"server\\Card USB", false, u"Card USB", false},
        {u"\\\\server\\share\\more", false, u"share\\more", false},
        {u"Card,USB", false, u"Card", false},
        {std::u16string(259, u'p'), false, std::u16string(259, u'p'), false},
        {std::u16string(260, u'p'), false, u"", true},
    };
    for (const Case& c : cases) {
        // The trace is cut to 40 characters so the long cases stay readable.
        SCOPED_TRACE(rk::platform::to_utf8(c.argument.substr(0, 40)));
        auto command = rk::notify::client::read_command_line(c.argument);
        EXPECT_EQ(command.kill_process, c.kill);
        EXPECT_EQ(command.printer, c.printer);
        EXPECT_EQ(command.printer_refused, c.refused);
    }
}

// A request is taken only when the bytes cover a whole record and title, text and extra each hold
// a terminator. Extra bytes after a record are ignored.
TEST(ReceivedRecords, OnlyWholeRecordsWithTerminatedStringsAreTaken)
{
    auto good = rk::common::make_text_message(u"Card USB", u"text", u"extra");
    auto bytes_of = [](const rk::common::NOTIFY_MESSAGE& m) {
        std::vector<BYTE> bytes(sizeof m);
        std::memcpy(bytes.data(), &m, sizeof m);
        return bytes;
    };
    // Fills every character of one field through a pointer to member, so that field has no
    // terminator left.
    auto unterminated = [&](auto field) {
        auto m = good;
        std::fill(std::begin(m.*field), std::end(m.*field), u'x');
        return bytes_of(m);
    };
    std::vector<BYTE> longer = bytes_of(good);
    std::vector<BYTE> short_by_one = bytes_of(good);
    short_by_one.pop_back();
    // Padding after a whole record is nonzero, so the check shows it is ignored rather than read
    // as zeros.
    longer.resize(longer.size() + 100, 0xEE);
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        bool taken;
    };
    const Case cases[] = {
        {"whole", bytes_of(good), true},
        {"longer than a record", longer, true},
        {"one byte short", short_by_one, false},
        {"empty", {}, false},
        {"title unterminated", unterminated(&rk::common::NOTIFY_MESSAGE::title), false},
        {"text unterminated", unterminated(&rk::common::NOTIFY_MESSAGE::text), false},
        {"extra unterminated", unterminated(&rk::common::NOTIFY_MESSAGE::extra), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size heap copy, so reading past it is caught by the address sanitizer.
        auto copy = std::make_unique<BYTE[]>(c.bytes.size());
        std::copy(c.bytes.begin(), c.bytes.end(), copy.get());
        // The empty case passes a null pointer with size 0, as a notification without data would.
        auto request = rk::notify::client::read_request(c.bytes.empty() ? nullptr : copy.get(),
                                                        static_cast<ULONG>(c.bytes.size()));
        EXPECT_EQ(request.has_value(), c.taken);
        if (request) {
            EXPECT_EQ(rk::common::field_text(request->text), u"text");
        }
    }
}

// A data object with a given first value and size, to hand to the sender's callback.
class ReplyData final : public IPrintAsyncNotifyDataObject {
public:
    // Starts with one reference, held by its creator. AcquireData adds one and ReleaseData drops
    // it, so `count` is back to 1 after a balanced pair.
    explicit ReplyData(std::vector<BYTE> bytes) : bytes_(std::move(bytes)) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&count_)); }
    ULONG Release() override
    {
        LONG count = InterlockedDecrement(&count_);
        if (count == 0)
            rk::platform::destroy_com_object(this);
        return static_cast<ULONG>(count);
    }
    // Hands out the object's own buffer, or null when it is empty, and points the type at `type_`,
    // which holds kType.
    HRESULT AcquireData(BYTE** data, ULONG* size, PrintAsyncNotificationType** type) override
    {
        *data = bytes_.empty() ? nullptr : bytes_.data();
        *size = static_cast<ULONG>(bytes_.size());
        *type = &type_;
        AddRef();
        return S_OK;
    }
    HRESULT ReleaseData() override
    {
        Release();
        return S_OK;
    }
    LONG count() const { return count_; }

private:
    LONG count_ = 1;
    std::vector<BYTE> bytes_;
    GUID type_ = kType;
};

// Copies only the first min(size, 4) bytes of `code` and leaves the rest zero, so a record shorter
// than four bytes cannot carry a whole code.
std::vector<BYTE> record_with_code(uint32_t code, size_t size = rk::common::kNotifyMessageSize)
{
    std::vector<BYTE> bytes(size);
    std::memcpy(bytes.data(), &code, std::min(size, sizeof code));
    return bytes;
}

TEST(SenderReply, OnlyCode15AnswersWhileTheChannelIsOpen)
{
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        bool answered;
    };
    // Code 15 is answered even when only its four bytes arrive. A different code, fewer than four
    // bytes or no bytes at all leave the event unset.
    const Case cases[] = {
        {"reply", record_with_code(15), true},
        {"reply code only", record_with_code(15, 4), true},
        {"code 14", record_with_code(14), false},
        {"code 0", record_with_code(0), false},
        {"shorter than a code", record_with_code(15, 3), false},
        {"no bytes", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* callback = rk::platform::create_com_object<rk::notify::server::CPrintOEMAsyncNotifyCallback>();
        // An auto-reset event, new for each case, so no signal carries over from an earlier case.
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        callback->set_reply_event(event);
        auto* data = rk::platform::create_com_object<ReplyData>(c.bytes);
        EXPECT_EQ(callback->OnEventNotify(nullptr, data), S_OK);
        // The zero-timeout wait also resets a signalled auto-reset event, so the check after
        // ChannelClosed sees only what that call set.
        EXPECT_EQ(WaitForSingleObject(event, 0), c.answered ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        // A count of 1 shows the callback paired AcquireData with ReleaseData.
        EXPECT_EQ(data->count(), 1); // acquired and released again
        // A closed channel ends the wait whatever it brought: nothing can follow it.
        EXPECT_EQ(callback->ChannelClosed(nullptr, data), S_OK);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        // Drops the creator's reference, which brings the count to zero and destroys the object.
        data->Release();
        callback->Release();
        CloseHandle(event);
    }
    auto* callback = rk::platform::create_com_object<rk::notify::server::CPrintOEMAsyncNotifyCallback>();
    // A notification without a data object fails, while closing without one, and with no reply
    // event set, still succeeds.
    EXPECT_EQ(callback->OnEventNotify(nullptr, nullptr), E_FAIL);
    EXPECT_EQ(callback->ChannelClosed(nullptr, nullptr), S_OK);
    callback->Release();
}

TEST(SenderReply, DataObjectsAnswerTheirInterfacesOnly)
{
    auto message = rk::common::make_text_message(u"Card USB", u"text");
    auto* request = rk::notify::server::CPrintOEMAsyncNotifyDataObject::create(message);
    auto* reply = rk::notify::client::CPrintOEMAsyncNotifyDataObject::create(rk::common::make_reply());
    ASSERT_NE(request, nullptr);
    ASSERT_NE(reply, nullptr);
    for (IPrintAsyncNotifyDataObject* data : {static_cast<IPrintAsyncNotifyDataObject*>(request),
                                              static_cast<IPrintAsyncNotifyDataObject*>(reply)}) {
        // `out` starts non-null to prove a refused query clears it.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(data->QueryInterface(IID_IPrintAsyncNotifyChannel, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(data->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
        // A successful query returns the same pointer with a reference added, which is released at
        // once.
        ASSERT_EQ(data->QueryInterface(IID_IPrintAsyncNotifyDataObject, &out), S_OK);
        EXPECT_EQ(out, data);
        static_cast<IPrintAsyncNotifyDataObject*>(out)->Release();

        BYTE* bytes = nullptr;
        ULONG size = 0;
        PrintAsyncNotificationType* type = nullptr;
        ASSERT_EQ(data->AcquireData(&bytes, &size, &type), S_OK);
        // Both objects carry a record of 6160 bytes under the printer-status notification type.
        EXPECT_EQ(size, 6160u);
        EXPECT_TRUE(*type == rk::common::PrinterStatusNotificationType);
        EXPECT_EQ(data->ReleaseData(), S_OK);
    }
    BYTE* bytes = nullptr;
    // The sender's object wants every output; the client's fills those given.
    EXPECT_EQ(request->AcquireData(&bytes, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(reply->AcquireData(nullptr, nullptr, nullptr), E_INVALIDARG);
    // The client's object needs only the data pointer. The reply it carries starts with code 15,
    // the value the sender's callback answers.
    ASSERT_EQ(reply->AcquireData(&bytes, nullptr, nullptr), S_OK);
    uint32_t code = 0;
    std::memcpy(&code, bytes, sizeof code);
    EXPECT_EQ(code, 15u);
    reply->ReleaseData();
    request->Release();
    reply->Release();
}

} // namespace
