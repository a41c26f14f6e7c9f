// The scripted presenter: a box or menu waits, published as a record, until the script answers
// it; and the script's calls that list and answer them in any process of the root.
#include "windows_model.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>

#include <sstream>
#include <string>

namespace rk::platform::desktop {

namespace {

// Publishes the prompt's record when made and withdraws it in withdraw(); this class itself never
// answers the prompt.
class ScriptedPresenter final : public PromptPresenter {
public:
    explicit ScriptedPresenter(std::shared_ptr<Prompt> prompt) : prompt_(std::move(prompt)) { publish_prompt(*prompt_); }
    void withdraw() override { withdraw_prompt(*prompt_); }

private:
    std::shared_ptr<Prompt> prompt_;
};

// The record's file name still there: the prompt is open.
bool still_open(const std::string& id, const std::string& kind)
{
    // Records of the kind are read anew on each call; a withdrawn prompt no longer has one.
    for (const Record& record : read_records(kind))
        if (record.id == id)
            return true;
    return false;
}

// The text after the first '-'; "42-7" gives "7", and an id without '-' gives an empty string.
std::string serial_of(const std::string& id)
{
    size_t dash = id.find('-');
    return dash == std::string::npos ? std::string() : id.substr(dash + 1);
}

} // namespace

std::unique_ptr<PromptPresenter> open_scripted_presenter(const std::shared_ptr<Prompt>& prompt)
{
    return std::make_unique<ScriptedPresenter>(prompt);
}

} // namespace rk::platform::desktop

namespace rk::platform {

using desktop::Record;

// A fresh snapshot of the published box records, fields read by key from each record.
std::vector<ScriptedBox> scripted_boxes()
{
    std::vector<ScriptedBox> boxes;
    for (const Record& record : desktop::read_records("box")) {
        ScriptedBox box;
        box.id = record.id;
        box.process_id = record.process_id;
        box.caption = desktop::record_text(record, "caption");
        box.text = desktop::record_text(record, "text");
        box.flags = static_cast<UINT>(desktop::record_number(record, "flags"));
        box.owner = desktop::record_number(record, "owner");
        box.owner_title = desktop::record_text(record, "owner_title");
        boxes.push_back(std::move(box));
    }
    return boxes;
}

bool press(const ScriptedBox& box, int answer)
{
    // An answer that is not one of the box's buttons, e.g. IDYES for MB_OKCANCEL, or a box no
    // longer open, is refused without sending anything.
    if (!desktop::has_button(box.flags, answer) || !desktop::still_open(box.id, "box"))
        return false;
    // Sends "box <serial> <answer>" to the process that owns the box and reports whether the send
    // succeeded.
    return desktop::send_to_process(box.process_id, "box " + desktop::serial_of(box.id) + " " + std::to_string(answer));
}

std::vector<ScriptedMenu> scripted_menus()
{
    std::vector<ScriptedMenu> menus;
    for (const Record& record : desktop::read_records("menu")) {
        ScriptedMenu menu;
        menu.id = record.id;
        menu.process_id = record.process_id;
        menu.owner = desktop::record_number(record, "owner");
        menu.owner_title = desktop::record_text(record, "owner_title");
        for (const std::string& line : record.items) {
            // "<id>\t<default>\t<text>"
            size_t first = line.find('\t');
            size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
            // A line with fewer than two tabs is skipped.
            if (second == std::string::npos)
                continue;
            ScriptedMenuItem item;
            // std::stoul throws on an id that is not a number; that item is skipped and the rest
            // of the menu is kept.
            try {
                item.id = static_cast<UINT>(std::stoul(line.substr(0, first)));
            } catch (const std::exception&) {
                continue;
            }
            // Only the exact text "1" marks the default item.
            item.is_default = line.substr(first + 1, second - first - 1) == "1";
            item.text = desktop::unescape_value(line.substr(second + 1));
            menu.items.push_back(std::move(item));
        }
        menus.push_back(std::move(menu));
    }
    return menus;
}

bool choose(const ScriptedMenu& menu, UINT command)
{
    // 0, choosing no command, is always accepted; any other command must be an item's id.
    bool known = command == 0;
    for (const ScriptedMenuItem& item : menu.items)
        known = known || item.id == command;
    if (!known || !desktop::still_open(menu.id, "menu"))
        return false;
    return desktop::send_to_process(menu.process_id,
                                    "menu " + desktop::serial_of(menu.id) + " " + std::to_string(command));
}

} // namespace rk::platform
