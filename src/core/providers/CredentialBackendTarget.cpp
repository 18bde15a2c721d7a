/*
 * Checks where credentials are kept and converts that place to and from JSON. The locator
 * constructors hold the checks, so a value read back meets the same rules as one built in code. On
 * the wire a target is an object with one key that names the case, and the locator sits under "_0"
 * inside it.
 */
#include "core/providers/CredentialBackendTarget.h"

#include "base/Ascii.h"
#include "base/Json.h"
#include "base/Text.h"

namespace orvane {

namespace {

using enum CredentialBackendError;

constexpr int locatorVersion = 1;
constexpr std::size_t maximumPathBytes = 4096;
constexpr std::size_t maximumGroupBytes = 255;
constexpr std::size_t teamBytes = 10;

// In the order of the variant's alternatives.
constexpr std::array caseNames{"fileKeychain", "dataProtectionKeychain", "synthetic"};

bool isAccessGroup(std::string_view group) {
    const auto parts = text::split(group, ".");
    const auto isPart = [](std::string_view part) { return !part.empty() && ascii::isAlphanumericOr(part, "-"); };
    const auto isTeamByte = [](char c) { return ascii::isDigit(c) || (c >= 'A' && c <= 'Z'); };
    // The size test comes before front() is looked at. "AB12CD34EF.com.example" passes: its first
    // part has 10 capitals or digits, and the others are not empty.
    return group.size() <= maximumGroupBytes && parts.size() >= 2 && std::ranges::all_of(parts, isPart) &&
           parts.front().size() == teamBytes && std::ranges::all_of(parts.front(), isTeamByte);
}

void checkVersion(const Json& json) {
    require(field<std::int64_t>(json, "version") == locatorVersion, invalidTarget);
}

} // namespace

FileKeychainLocator::FileKeychainLocator(std::string path, std::uint64_t device, std::uint64_t inode)
    : path_(std::move(path)), device_(device), inode_(inode) {
    // Tests the members, since `path` has been moved from. Only a whole component ".." is refused,
    // so "/a/..b" passes.
    require(path_.starts_with('/') && path_.size() <= maximumPathBytes && !path_.contains('\0') && inode_ != 0 &&
                std::ranges::count(text::split(path_, "/"), "..") == 0,
            invalidTarget);
}

Json FileKeychainLocator::toJson() const {
    return {{"version", locatorVersion}, {"path", path_}, {"device", device_}, {"inode", inode_}};
}

FileKeychainLocator FileKeychainLocator::fromJson(const Json& json) {
    // The version is checked first, so a locator of another version fails before its other fields
    // are read.
    checkVersion(json);
    return {field<std::string>(json, "path"), field<std::uint64_t>(json, "device"),
            field<std::uint64_t>(json, "inode")};
}

DataProtectionKeychainLocator::DataProtectionKeychainLocator(std::string accessGroup)
    : accessGroup_(std::move(accessGroup)) {
    require(isAccessGroup(accessGroup_), invalidTarget);
}

Json DataProtectionKeychainLocator::toJson() const {
    return {{"version", locatorVersion}, {"accessGroup", accessGroup_}};
}

DataProtectionKeychainLocator DataProtectionKeychainLocator::fromJson(const Json& json) {
    checkVersion(json);
    return DataProtectionKeychainLocator(field<std::string>(json, "accessGroup"));
}

std::string CredentialBackendTarget::encoded() const {
    // The limit applies to the escaped form, in which each slash of a path takes two bytes.
    auto bytes = writeJson(toJson(), Slashes::escaped);
    require(bytes.size() <= maximumEncodedBytes, invalidTarget);
    return bytes;
}

Json CredentialBackendTarget::toJson() const {
    // Stays empty for the synthetic case, which is written as {"synthetic":{}}.
    auto payload = Json::object();
    if (const auto* file = std::get_if<FileKeychainLocator>(&locator))
        setField(payload, "_0", *file);
    if (const auto* group = std::get_if<DataProtectionKeychainLocator>(&locator))
        setField(payload, "_0", *group);
    // The variant's index picks the name, so reordering the alternatives without caseNames would
    // write targets under the wrong case.
    return Json::object({{caseNames[locator.index()], payload}});
}

CredentialBackendTarget CredentialBackendTarget::fromJson(const Json& json) {
    // Counts only the known names: none or two of them fail, while an unknown key beside a known
    // one is ignored.
    if (std::ranges::count_if(caseNames, [&](const char* name) { return findMember(json, name) != nullptr; }) != 1)
        throw Error(JsonError::wrongType, 0, "Invalid number of keys found, expected one.");
    if (const auto* payload = findMember(json, caseNames[0]))
        return {field<FileKeychainLocator>(*payload, "_0")};
    if (const auto* payload = findMember(json, caseNames[1]))
        return {field<DataProtectionKeychainLocator>(*payload, "_0")};
    // The count above leaves only this case. Its payload must be an object, but nothing in it is
    // read.
    require(member(json, caseNames[2]).is_object(), JsonError::wrongType);
    return {SyntheticLocator()};
}

} // namespace orvane
