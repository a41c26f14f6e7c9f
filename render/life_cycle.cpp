// The document and page life cycle of a card job: what DrvStartDoc, DrvStartPage, DrvSendPage and
// DrvEndDoc do with the job, its surfaces and the stream, and the pass-through escape.
#include "rknt.h"

#include <rkcommon/byte_order.h>

#include <new>

namespace rk::render {

namespace {

bool two_sided(const CardJob& job)
{
    return job.private_settings.printBothSides != 0;
}

// Data captured on a front stays for its back when the card is copied: the copies print it.
bool back_keeps_captures(const CardJob& job, int32_t pages_before_this_one)
{
    return job.public_settings.dmCopies > 1 && two_sided(job) && pages_before_this_one % 2 != 0;
}

} // namespace

std::unique_ptr<uint8_t[]> allocate_output_buffer(size_t size)
{
    try {
        return std::make_unique_for_overwrite<uint8_t[]>(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

DWORD start_document(CardJob& job, BufferAllocator allocate)
{
    job.output.release();
    job.output.bytes = allocate(kOutputBufferSize);
    if (!job.output.allocated()) {
        job.document_started = 0;
        return ERROR_OUTOFMEMORY;
    }
    job.document_started = 1;
    job.front_has_no_black = 0;
    job.back_has_no_black = 0;
    return ERROR_SUCCESS;
}

bool start_page(CardJob& job, const CardSurfaces& surfaces, JobEnvironment& env)
{
    PrivateSettings& settings = job.private_settings;
    if (!back_keeps_captures(job, job.pages_started)) {
        clear_captured_tracks(settings);
        job.captures.clear();
    }
    if (job.pages_started == 0) {
        if (settings.printingMode == 1)
            settings.printBothSides = 0;
        if (settings.manualRibbon == 0 && !env.detect_printer_and_ribbon(settings, job.printer_version))
            return false;
    }
    if (job.document_started == 0)
        return false;
    job.page_started = 1;
    if (two_sided(job) && job.pages_started % 2 != 0)
        env.write("\033MF\r"); // the front has been sent: turn the card over for its back
    ++job.pages_started;
    fill_white(surfaces);
    return true;
}

CallResult send_page(CardJob& job, const CardSurfaces& surfaces, JobEnvironment& env)
{
    if (job.document_started == 0 || job.page_started == 0) {
        job.captured_text.clear();
        return {false};
    }
    if (job.pages_started <= 1)
        write_job_header(job, env);
    const DWORD error = write_card_side(job, surfaces, env);
    if (error == ERROR_SUCCESS && job.public_settings.dmCopies > 1 &&
        (!two_sided(job) || job.pages_started % 2 == 0))
        write_further_copies(job, env, CopyRows::AsJob);
    job.page_started = 0;
    job.captured_text.clear();
    // A side whose panels could not be written is a failed page, not a printed one.
    return {error == ERROR_SUCCESS, error};
}

bool end_document(CardJob& job, JobEnvironment& env)
{
    job.captured_text.clear();
    if (job.document_started == 0) {
        job.output.release();
        return false;
    }
    if (two_sided(job) && job.pages_started % 2 != 0)
        write_job_end_after_front(job, env);
    job.output.release();
    job.document_started = 0;
    return true;
}

void carry_document_state(CardJob& from, CardJob& to)
{
    to.document_started = from.document_started;
    to.page_started = from.page_started;
    to.pages_started = from.pages_started;
    // Detection does not run again for the new record: the version text it learnt goes along.
    to.printer_version = from.printer_version;
    // Without its buffer the new record could not write the document's next side.
    if (to.document_started != 0 && !to.output.allocated())
        to.output.bytes = std::move(from.output.bytes);
}

bool drawing_allowed(const CardJob& job)
{
    return job.document_started != 0 && job.page_started != 0;
}

ULONG escape(ULONG code, std::span<const uint8_t> input, JobEnvironment& env)
{
    constexpr size_t kCountWord = 2;
    switch (code) {
    case QUERYESCSUPPORT:
        // The escape asked about is a ULONG; a shorter input asks about nothing.
        return input.size() >= sizeof(ULONG) && rk::common::load_le32(std::as_bytes(input), 0) == PASSTHROUGH ? 1 : 0;
    case PASSTHROUGH:
        if (input.size() < kCountWord)
            return 0;
        return static_cast<ULONG>(env.write(input.subspan(kCountWord)));
    default:
        return 0;
    }
}

} // namespace rk::render
