#pragma once

#include "app/sharing/AgentShareController.h"
#include "ui/kit/Form.h"

namespace orvane {

class TextField;

// The projects of the agent page: their sharing, their folders, and adding, renaming and deleting them.
class ProjectSection : public FormSection {
public:
    explicit ProjectSection(AgentShareController& sharing);

private:
    QWidget* addingRow();
    void rebuild();
    QWidget* nameArea(const LibraryProject& project);
    QWidget* sharingPicker(const LibraryProject& project);
    QLayout* mainRow(const LibraryProject& project);
    QLayout* pathRow(Uuid id, const std::string& path);
    void chooseFolder(Uuid id);
    void confirmDeletion(Uuid id);

    AgentShareController& sharing_;
    QBoxLayout* const list_ = column(14);
    std::optional<std::vector<LibraryProject>> shown_;
    std::optional<Uuid> renaming_;
    std::string renameText_;
};

} // namespace orvane
