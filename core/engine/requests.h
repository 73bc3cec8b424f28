// The payloads of the engine's request commands: what a text, image, document, model-list,
// key-test and warm-up request carries to the engine. API keys live in wiping strings.
#pragma once

#include "core/documents/pages.h"
#include "core/providers/adapter.h"
#include "core/providers/catalog.h"
#include "core/providers/ollama_report.h"
#include "core/base/secret_string.h"
#include "core/settings/settings.h"
#include "core/translate/prepare.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumary {

class MemoryCache;

// The cache part of a text request.
struct CacheLookup {
    std::string source_fingerprint;  // 32 lower-case hex digits
    std::string cache_key;           // 64 lower-case hex digits
    std::shared_ptr<MemoryCache> memory_cache;
    bool skip_lookup = false;  // a retranslation that ignores the cache
};

// The request of one image.
struct VisionPartRequest {
    Settings settings;
    std::optional<ProviderInfo> provider;
    std::string image;
    std::string ollama_server_url;
    ProviderConfig provider_config;
    std::optional<SecretString> api_key;
    uint64_t job_id = 0;
    VisionSupport vision = VisionSupport::Undetermined;
};

// The scanned pages of a document for a vision model, in increasing page order.
struct PageBatchRequest {
    Settings settings;
    std::optional<ProviderInfo> provider;
    std::vector<ScannedPage> pages;
    std::string ollama_server_url;
    ProviderConfig provider_config;
    std::optional<SecretString> api_key;
    uint64_t job_id = 0;
    VisionSupport vision = VisionSupport::Undetermined;
};

struct ModelListRequest {
    ProviderInfo entry;
    std::string local_server;
    ProviderConfig settings;
    std::optional<SecretString> api_key;
    uint64_t request = 0;
};

struct KeyTestRequest {
    ProviderInfo entry;
    std::string local_server;
    SecretString api_key;
    std::string system_prompt;
    ProviderConfig settings;
    std::optional<std::string> model;
    uint64_t request = 0;
};

struct WarmUpRequest {
    ProviderInfo entry;
    std::string local_server;
    ProviderConfig settings;
    std::optional<std::string> model;
    bool keep_alive = false;  // a local Ollama server also keeps the model loaded
};

}  // namespace vellumary
