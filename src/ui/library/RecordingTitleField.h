#pragma once

#include "ui/kit/Widgets.h"

class QAbstractButton;

namespace orvane {

class Label;
class TextField;

// The large title of a saved or a running recording, renamed in place: Return or a click elsewhere saves, Esc cancels.
class RecordingTitleField : public QWidget {
public:
    // `onRename` gets a trimmed title that is neither empty nor the current one.
    explicit RecordingTitleField(std::function<void(std::string)> onRename);
    ~RecordingTitleField() override;

    void setTitle(const std::string& title, bool canEdit);
    // The red dot of a capture that runs.
    void setRecording(bool recording);
    // Saves an edit that is in progress.
    void commitEdit();

private:
    void buildDisplay();
    void buildEditor();
    void startEdit();
    void endEdit();

    std::function<void(std::string)> onRename_;
    std::string title_;
    bool canEdit_ = false;
    bool editing_ = false;
    QAbstractButton* display_ = nullptr;
    QWidget* dot_ = nullptr;
    Label* text_ = nullptr;
    QWidget* editor_ = nullptr;
    TextField* field_ = nullptr;
};

} // namespace orvane
