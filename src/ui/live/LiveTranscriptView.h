#pragma once

#include "app/Observable.h"
#include "core/live/RealtimeSentence.h"

#include <QTextEdit>

#include <span>

namespace orvane {

// The text of the recording in progress. It is one document that only changes at its end, so a new sentence costs
// the same however many there are, and a selection survives it.
class LiveTranscriptView : public QTextEdit {
public:
    class Following : public Observable {
    public:
        bool isOn() const { return on_; }
        void turn(bool on) { set(on_, on); }

    private:
        bool on_ = true;
    };

    LiveTranscriptView();

    void setTranscript(std::span<const RealtimeSentence> sentences, const std::string& partial);

    // Whether the view keeps to the newest text. Scrolling away from the end turns that off.
    const Following& following() const { return following_; }
    void jumpToLatest();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rewriteFrom(std::size_t index);

    Following following_;
    std::vector<RealtimeSentence> sentences_;
    // Where each sentence ends in the document.
    std::vector<int> ends_;
    std::string partial_;
};

} // namespace orvane
