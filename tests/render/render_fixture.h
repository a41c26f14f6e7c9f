// Small fixtures for the card stream tests: a card face in memory, a job with its settings, and a
// stand-in for the spooler and the driver's lock that checks the lock is never held across a write.
#pragma once

#include "card_stream.h"
#include "rknt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rk::test {

// Both surfaces of one card face, with row padding so that rows are read by their pitch.
class TestCard {
public:
    explicit TestCard(rk::render::Orientation orientation);
    TestCard(const TestCard&) = delete;
    TestCard& operator=(const TestCard&) = delete;

    const rk::render::CardSurfaces& surfaces() const { return surfaces_; }
    int width() const { return surfaces_.colour.width; }
    int height() const { return surfaces_.colour.height; }

    void set_colour(int x, int y, uint8_t blue, uint8_t green, uint8_t red);
    const uint8_t* colour_at(int x, int y) const;
    void set_black(int x, int y);
    bool black_at(int x, int y) const;
    void fill_colour_randomly(unsigned seed);
    void fill_black_randomly(unsigned seed);

private:
    std::vector<uint8_t> colour_bits_;
    std::vector<uint8_t> black_bits_;
    rk::render::CardSurfaces surfaces_;
};

// Records every write and every hold of the lock.
class FakeEnvironment final : public rk::render::JobEnvironment {
public:
    using JobEnvironment::write;
    bool write(std::span<const uint8_t> bytes) override;
    void lock_panels() override;
    void unlock_panels() override;
    bool detect_printer_and_ribbon(rk::render::PrivateSettings& settings, std::string& printer_version) override;
    size_t encode_overlay_bitmap(const rk::render::OverlayArea& record, std::span<uint8_t> out) override;

    std::string stream() const;
    std::vector<std::string> texts() const { return stream_texts(stream()); }

    std::vector<std::string> writes;   // each WritePrinter call's bytes
    std::vector<std::string> events;   // "lock", "unlock", "write" in the order they happened
    bool write_result = true;          // what WritePrinter answers
    bool detection_result = true;      // what detection answers
    int detections = 0;                // detection calls
    std::string printer_version;       // the version text detection reports
    std::string overlay_bitmap;        // payload (with its CR) a type-4 overlay gives, empty for none

private:
    bool locked_ = false;
};

// A card job with a started document: one copy, landscape, no settings beyond the zero record.
rk::render::CardJob started_job();

// Texts of a colour group, a dye-black group and a black image group as stream_texts shows them.
std::vector<std::string> colour_group();
std::vector<std::string> dye_black_group();
std::vector<std::string> black_image_group();

// Joins lists of texts into one list.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts);

} // namespace rk::test
