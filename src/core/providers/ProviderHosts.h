#pragma once

#include <array>
#include <string_view>

// The public API hosts of the vendors that we know by name.
namespace orvane::providerHosts {

struct AlibabaRegion {
    std::string_view id;
    std::string_view host;
};

// The first is the default.
inline constexpr std::array alibabaRegions{AlibabaRegion{"cn-beijing", "dashscope.aliyuncs.com"},
                                           AlibabaRegion{"ap-southeast-1", "dashscope-intl.aliyuncs.com"},
                                           AlibabaRegion{"us-east-1", "dashscope-us.aliyuncs.com"}};
// A workspace has a host of its own: "<workspace>.<region>" and this.
inline constexpr std::string_view alibabaWorkspaceSuffix = ".maas.aliyuncs.com";

inline constexpr std::string_view alibaba = alibabaRegions.front().host;
inline constexpr std::string_view anthropic = "api.anthropic.com";
inline constexpr std::string_view deepSeek = "api.deepseek.com";
inline constexpr std::string_view doubao = "ark.cn-beijing.volces.com";
inline constexpr std::string_view gemini = "generativelanguage.googleapis.com";
inline constexpr std::string_view groq = "api.groq.com";
inline constexpr std::string_view lingyi = "api.lingyiwanwu.com";
inline constexpr std::string_view miniMax = "api.minimax.chat";
inline constexpr std::string_view moonshot = "api.moonshot.cn";
inline constexpr std::string_view openAI = "api.openai.com";
inline constexpr std::string_view openRouter = "openrouter.ai";
inline constexpr std::string_view siliconFlow = "api.siliconflow.cn";
inline constexpr std::string_view zhipu = "open.bigmodel.cn";

} // namespace orvane::providerHosts
