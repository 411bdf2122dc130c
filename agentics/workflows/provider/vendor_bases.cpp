#include "agentics/workflows/provider/vendor_bases.h"

#include "agentics/workflows/provider/anthropic.h"
#include "agentics/workflows/provider/gemini.h"
#include "agentics/workflows/provider/openai.h"
#include "base/printfmt/printfmt.h"

namespace ot::provider {

namespace {

bool LoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  for (char c : host) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.')) return false;
  }
  return true;
}

// The address without a trailing slash, when it is one a key may travel to.
ot::Result<std::string> Base(std::string_view variable, std::string_view value) {
  std::string base(value);
  while (base.ends_with('/')) base.pop_back();
  if (base.starts_with("https://") && base.size() > 8) return base;
  if (base.starts_with("http://")) {
    std::string_view rest = std::string_view(base).substr(7);
    std::string_view host = rest.substr(0, rest.find('/'));
    if (host.starts_with('[')) {
      host = host.substr(0, host.find(']') + 1);
    } else {
      host = host.substr(0, host.find(':'));
    }
    if (LoopbackHost(host)) return base;
  }
  return Fail(printfmt::Errorf("provider: %s must be an https:// address, or an http:// address on this machine's "
                               "loopback, since the API key is sent there (got %q)",
                               variable, value));
}

}  // namespace

ot::Result<VendorBases> VendorBasesFrom(const EnvLookup& env) {
  VendorBases out;
  const std::pair<std::string_view, std::string*> vars[] = {
      {"ANTHROPIC_BASE_URL", &out.Anthropic}, {"OPENAI_BASE_URL", &out.OpenAI}, {"GOOGLE_GEMINI_BASE_URL", &out.Gemini}};
  for (const auto& [name, member] : vars) {
    std::optional<std::string> value = env(name);
    if (!value || value->empty()) continue;
    OT_ASSIGN_OR_RETURN(*member, Base(name, *value));
  }
  return out;
}

KeyValidator NewKeyValidator(std::shared_ptr<const StreamClient> http, const VendorBases& bases) {
  auto check = [http](auto fn, std::string base) -> KeyCheck {
    return [http, fn, base = std::move(base)](const Context& ctx, const APIKey& key, std::string_view model) {
      return fn(ctx, *http, key, model, base);
    };
  };
  return NewKeyValidator({{VendorAnthropic, check(CheckAnthropicKey, bases.Anthropic)},
                          {VendorOpenAI, check(CheckOpenAIKey, bases.OpenAI)},
                          {VendorGemini, check(CheckGeminiKey, bases.Gemini)}});
}

}  // namespace ot::provider
