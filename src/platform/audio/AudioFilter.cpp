/*
 * Streams interleaved float samples through a chain of FFmpeg filters. A factory picks the effect
 * stages, and Graph sets them between a source and a sink. process() pushes a block and pulls
 * whatever is ready, while finish() closes the source and pulls the remainder. Since a closed
 * source takes no more audio, finish() must be the last call.
 */
#include "platform/audio/AudioFilter.h"

#include "platform/audio/FFmpegPrivate.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace orvane {

// Owns the filter graph and one frame that carries audio both in and out. The frame has to be
// empty whenever push() or pull() starts to fill it.
class AudioFilter::Graph {
public:
    struct Stage {
        const char* filter;
        std::string options;
    };

    Graph(AudioFormat format, std::initializer_list<Stage> stages) : format_(format) {
        ffmpeg::silenceLog();
        graph_->nb_threads = 1;
        std::array<char, 64> layoutName{};
        check(av_channel_layout_describe(&layout_, layoutName.data(), layoutName.size()));
        // With a time base of one over the sample rate, a timestamp is simply a count of samples
        // per channel, as push() sets it.
        source_ = append({"abuffer", fmt::format("sample_fmt=flt:sample_rate={0}:time_base=1/{0}:channel_layout={1}",
                                                 format.sampleRate, layoutName.data())});
        for (const auto& stage : stages)
            append(stage);
        // Effects may work in another sample format. This turns their result back into interleaved
        // floats, which is how pull() reads it.
        append({"aformat", "sample_fmts=flt"});
        // The sink must be appended last, because pull() reads from last_.
        append({"abuffersink", ""});
        check(avfilter_graph_config(graph_.get(), nullptr));
    }

    void push(std::span<const float> input) {
        frame_->format = AV_SAMPLE_FMT_FLT;
        frame_->sample_rate = format_.sampleRate;
        frame_->ch_layout = layout_;
        // Counts samples per channel, so input should hold whole groups: 960 floats in stereo make
        // 480, and the next block's timestamp is 480 higher.
        frame_->nb_samples = static_cast<int>(input.size() / format_.channels);
        frame_->pts = framesIn_;
        framesIn_ += frame_->nb_samples;
        // Allocates by the format, layout and count set above, so those must come first.
        check(av_frame_get_buffer(frame_.get(), 0));
        std::copy_n(input.data(), frame_->nb_samples * format_.channels, reinterpret_cast<float*>(frame_->data[0]));
        // The source takes over the buffer and resets the frame, which leaves it empty for pull().
        check(av_buffersrc_add_frame(source_, frame_.get()));
    }

    // A null frame marks the end of the stream and makes the filters release what they hold back.
    void close() { check(av_buffersrc_add_frame(source_, nullptr)); }

    void pull(std::vector<float>& output) {
        while (true) {
            const int status = av_buffersink_get_frame(last_, frame_.get());
            // Neither is a failure: EAGAIN means that the filters need more input, EOF that a
            // closed stream is drained.
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return;
            check(status);
            const auto* samples = reinterpret_cast<const float*>(frame_->data[0]);
            output.insert(output.end(), samples, samples + frame_->nb_samples * format_.channels);
            // Drops the buffer before the frame is filled again; otherwise it would leak.
            av_frame_unref(frame_.get());
        }
    }

private:
    static void check(int status) { ffmpeg::check(status, AudioError::unsupportedFormat); }

    // Links the new filter's first input to the previous filter's first output. The very first
    // filter has nothing to link to.
    AVFilterContext* append(const Stage& stage) {
        AVFilterContext* filter = nullptr;
        check(avfilter_graph_create_filter(&filter, avfilter_get_by_name(stage.filter), stage.filter,
                                           stage.options.c_str(), nullptr, graph_.get()));
        if (last_)
            check(avfilter_link(last_, 0, filter, 0));
        return last_ = filter;
    }

    // format_ must stay declared before layout_, which is computed from it.
    const AudioFormat format_;
    const AVChannelLayout layout_ = ffmpeg::defaultLayout(format_.channels);
    const ffmpeg::Owned<AVFilterGraph, avfilter_graph_free> graph_{ffmpeg::allocated(avfilter_graph_alloc())};
    const ffmpeg::Frame frame_{ffmpeg::allocated(av_frame_alloc())};
    // Both point to filters that graph_ owns and frees.
    AVFilterContext* source_ = nullptr;
    AVFilterContext* last_ = nullptr;
    std::int64_t framesIn_ = 0;
};

AudioFilter AudioFilter::tempo(AudioFormat format, double speed) {
    const std::initializer_list<Graph::Stage> stages = {{"atempo", fmt::format("tempo={}", speed)}};
    return AudioFilter(std::make_unique<Graph>(format, stages));
}

AudioFilter AudioFilter::voiceEqualizer(AudioFormat format) {
    // Cuts below 95 Hz, then raises a band 1.6 octaves wide around 2400 Hz by 4 dB.
    const std::initializer_list<Graph::Stage> stages = {{"highpass", "f=95"}, {"equalizer", "f=2400:t=o:w=1.6:g=4"}};
    return AudioFilter(std::make_unique<Graph>(format, stages));
}

AudioFilter::AudioFilter(std::unique_ptr<Graph> graph) : graph_(std::move(graph)) {}
AudioFilter::AudioFilter(AudioFilter&&) noexcept = default;
AudioFilter& AudioFilter::operator=(AudioFilter&&) noexcept = default;
// Defined here, like the moves, because unique_ptr needs the complete Graph to delete it.
AudioFilter::~AudioFilter() = default;

void AudioFilter::process(std::span<const float> input, std::vector<float>& output) {
    // FFmpeg cannot allocate a frame of zero samples, so an empty block would otherwise fail.
    if (input.empty())
        return;
    graph_->push(input);
    graph_->pull(output);
}

void AudioFilter::finish(std::vector<float>& output) {
    graph_->close();
    graph_->pull(output);
}

} // namespace orvane
