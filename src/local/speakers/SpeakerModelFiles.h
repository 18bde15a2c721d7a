#pragma once

#include "base/Uuid.h"
#include "core/speakers/SpeakerModelManifest.h"
#include "platform/files/FileDescriptor.h"

#include <optional>
#include <set>

namespace orvane {

// Every file of a speaker-model folder passes here. Paths are resolved from open folders one name at a time, never
// through a symbolic link, and nothing is read, trusted or deleted that lacks our owner mark, is of the wrong type,
// has a second hard link or is not a file that the model may have. Failures are SpeakerError: invalidModel for what
// is not ours or not as it should be, unavailable for a file system that refuses. Thread-safe.
class SpeakerModelFiles {
public:
    static constexpr std::string_view staging = "staging";
    static constexpr std::string_view versions = "versions";

    // Creates the root, "staging" and "versions" when they are missing.
    SpeakerModelFiles(const Path& root, std::set<std::string> allowedPaths);

    const Path& root() const { return root_; }

    // That the root's path still leads to the folder that was opened.
    void verifyRoot() const;
    Path databasePath() const;
    // Holds "operation.lock" or "consumers.lock" until closed; nothing when another holder prevents it.
    std::optional<FileDescriptor> lock(std::string_view name, bool exclusive) const;

    FileDescriptor parent(std::string_view group) const;
    bool exists(std::string_view group, const std::string& name) const;
    // A model folder: staging/<owner> or versions/<digest>, with its mark. modelMissing when there is none.
    FileDescriptor openModel(std::string_view group, const Uuid& owner, const std::string& digest) const;
    // A new staging/<owner>, marked.
    FileDescriptor makeStaging(const Uuid& owner, const std::string& digest) const;

    // A new, empty, marked file, with its folders.
    FileDescriptor create(const std::string& path, const FileDescriptor& model, const Uuid& owner,
                          const std::string& digest) const;
    // That the folder holds no more than the manifest's files, each with its size and digest.
    void verify(const FileDescriptor& model, const Uuid& owner, const std::string& digest,
                const SpeakerModelManifest& manifest) const;
    // Renames staging/<owner> to versions/<digest>.
    void activate(const FileDescriptor& model, const Uuid& owner, const std::string& digest) const;
    // With `adopt`, marks what a crash left unmarked inside the folder.
    void validateTree(const FileDescriptor& folder, const std::string& prefix, const Uuid& owner,
                      const std::string& digest, bool adopt = false) const;
    // Deletes a model folder and what is in it, also entries that a crash left unmarked. With `stopAfter`, fails with
    // unavailable after that many files.
    void remove(std::string_view group, const Uuid& owner, const std::string& digest,
                std::optional<int> stopAfter = std::nullopt) const;

private:
    void removeContents(const FileDescriptor& folder, const std::string& prefix, const Uuid& owner,
                        const std::string& digest, int& removed, std::optional<int> stopAfter) const;
    bool isFolderPrefix(const std::string& path) const;
    FileDescriptor openFile(const FileDescriptor& folder, const std::string& name, const std::string& path,
                            const Uuid& owner, const std::string& digest, bool adopt = false) const;
    FileDescriptor read(const std::string& path, const FileDescriptor& model, const Uuid& owner,
                        const std::string& digest) const;

    Path root_;
    std::set<std::string> allowedPaths_;
    FileDescriptor rootFD_;
};

// A name below a folder; the folder's own entries are listed sorted, and at most 32 of them.
std::vector<std::string> speakerModelNames(const FileDescriptor& folder);

} // namespace orvane
