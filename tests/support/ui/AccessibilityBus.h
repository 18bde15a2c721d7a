#pragma once

#include "platform/files/Files.h"
#include "platform/process/ChildProcess.h"

#include <set>

namespace orvane::test {

// What a screen reader learns of one object.
struct AccessibleNode {
    std::string role; // As the bus names it: "push button", "page tab".
    std::string name;
    std::string description;
    std::set<std::string> states; // "focused", "selected", "checked", ...
    std::string path;             // Tells apart objects that are heard alike.
    // The window that holds it, a dialog for a sheet.
    std::string windowRole;
    std::string windowName;
    std::string text; // What it shows: the text of a field, the option of a choice.

    bool operator==(const AccessibleNode&) const = default;
};

// A session bus with the accessibility bus behind it, as a desktop has for its screen reader. A program started with
// environment() shows itself there, and read() asks it what a reader would hear.
class AccessibilityBus {
public:
    AccessibilityBus();
    ~AccessibilityBus();

    std::map<std::string, std::optional<std::string>> environment() const;

    // The shown objects of `program` that report the focus. Empty until the program is on the bus.
    std::vector<AccessibleNode> focused(const ChildProcess& program) const;
    // Its shown objects of that name.
    std::vector<AccessibleNode> named(const ChildProcess& program, const std::string& name) const;
    // The shown children of its shown object of that role and name.
    std::vector<AccessibleNode> children(const ChildProcess& program, const std::string& role,
                                         const std::string& name) const;
    // The objects that hold the one that has the focus, from its parent out to its window.
    std::vector<AccessibleNode> holders(const ChildProcess& program) const;
    // Does the action of that name ("Toggle", "Press") on the object that has the focus, as a reader does.
    void act(const ChildProcess& program, const std::string& action) const;
    // Moves the focus to its shown object of that role and name, as a reader does, without a key or a click.
    void grabFocus(const ChildProcess& program, const std::string& role, const std::string& name) const;

    // From now on hears each object of `program` that gains the focus, as a reader is told of it: also the items of an
    // open menu, which the shown objects leave out. heardFocus() gives them in order.
    void listenForFocus(const ChildProcess& program);
    std::vector<AccessibleNode> heardFocus() const;

private:
    std::vector<std::string> readerCommand(const ChildProcess& program, std::vector<std::string> query) const;
    std::vector<AccessibleNode> read(const ChildProcess& program, std::vector<std::string> query) const;

    TemporaryFolder folder_;
    std::optional<ChildProcess> daemon_;
    std::optional<ChildProcess> listener_;
};

testing::AssertionResult hasState(const AccessibleNode& node, const std::string& state);

} // namespace orvane::test
