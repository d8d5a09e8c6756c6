/*
 * Checks how the embedded front end is looked up, unpacked and prepared as a page, and that the
 * built-in configuration gives the expected window and identity. The asset tests build small
 * tables by compressing short texts with Brotli and then ask for them by URL path. Table rows only
 * view the compressed bytes, so the strings behind them have to outlive the table. Throughout, a
 * path with no match is a successful but empty result, while damaged data is an error.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

#include "base/app_identity.hpp"
#include "shell/app_context.hpp"
#include "shell/embedded_assets.hpp"

namespace corvane {
namespace {

// The encoder takes the buffer's capacity in size and puts the real length there, so the string is
// cut to it afterwards; leftover zero bytes would otherwise become part of the stream.
std::string pack(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small front end: keys sorted, each file's text its own key.
class AssetTable : public ::testing::Test {
 protected:
  // The rows are added only after all texts are packed: growing packed_ moves its strings, and
  // views taken earlier could dangle. Keys and packed texts are paired by index, so both lists
  // need the same order. Sorting is by byte value, which puts the capital T before the small
  // letters.
  void SetUp() override {
    for (const char* key : {"/THIRD-PARTY-LICENSES.txt", "/app-icon.svg", "/assets/app.js", "/assets/style.css",
                            "/fonts/jakarta.woff2", "/index.html"}) {
      packed_.push_back(pack(std::string("content of ") + key));
    }
    const char* keys[] = {"/THIRD-PARTY-LICENSES.txt", "/app-icon.svg",        "/assets/app.js",
                          "/assets/style.css",         "/fonts/jakarta.woff2", "/index.html"};
    for (std::size_t i = 0; i < packed_.size(); ++i) table_.push_back({keys[i], packed_[i], 0});
  }
  std::vector<std::string> packed_;
  std::vector<EmbeddedAsset> table_;
};

TEST_F(AssetTable, LookupByExactPath) {
  struct Case {
    const char* path;
    const char* key;  // nullptr: not found (404)
    const char* type;
  };
  // Percent escapes are decoded before the path is split, so %2F separates folders just like a
  // slash, and "/%61ssets/app%2ejs" becomes "/assets/app.js". Empty and "." segments drop out, and
  // an empty path means the index page. A ".." segment is not resolved but gives no file, as does
  // a broken escape like "%zz". Case matters and no extension is added.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/app.js/", "/assets/app.js", "text/javascript"},
      {"/assets%2Fapp.js", "/assets/app.js", "text/javascript"},
      {"/%61ssets/app%2ejs", "/assets/app.js", "text/javascript"},
      {"/assets//app.js", "/assets/app.js", "text/javascript"},
      {"/./index.html", "/index.html", "text/html"},
      {"/assets/style.css", "/assets/style.css", "text/css"},
      {"/fonts/jakarta.woff2", "/fonts/jakarta.woff2", "application/font-woff"},
      {"/THIRD-PARTY-LICENSES.txt", "/THIRD-PARTY-LICENSES.txt", "text/plain"},
      {"/app-icon.svg", "/app-icon.svg", "image/svg+xml"},
      {"/runner", nullptr, nullptr},  // a screen name is not a file
      {"/assets/missing.js", nullptr, nullptr},
      {"/index", nullptr, nullptr},
      {"/INDEX.HTML", nullptr, nullptr},
      {"/assets/../index.html", nullptr, nullptr},
      {"/%zz", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto served = serve_asset(table_, c.path);
    ASSERT_TRUE(served) << served.error();
    // Not found is no error: the call succeeds and holds nothing.
    if (!c.key) {
      EXPECT_FALSE(served->has_value());
      continue;
    }
    ASSERT_TRUE(served->has_value());
    EXPECT_EQ((*served)->key, c.key);
    EXPECT_EQ((*served)->bytes, std::string("content of ") + c.key);
    EXPECT_EQ((*served)->content_type, c.type);
  }
}

TEST_F(AssetTable, CorruptStreamIsAnErrorNotAnEmptyPage) {
  // Half a stream under a valid key: the lookup succeeds and only unpacking fails, so the error
  // must come from there.
  std::string bad = packed_.back().substr(0, packed_.back().size() / 2);
  std::vector<EmbeddedAsset> table{{"/index.html", bad, 0}};
  auto served = serve_asset(table, "/");
  ASSERT_FALSE(served);
  EXPECT_TRUE(served.error().starts_with("corrupt brotli stream")) << served.error();
}

TEST(PageDocument, TheFirstLoadsPageCarriesTheContentPolicyFirstInItsHead) {
  const std::string page = "<!doctype html><html><head><title>Zodedaz</title></head><body></body></html>";
  const std::string headless = "<!doctype html><p>no head</p>";
  // Kept in named strings because the table rows view them; temporaries would be gone before the
  // first lookup.
  const std::string packed_page = pack(page), packed_headless = pack(headless), packed_script = pack("let x;");
  const std::vector<EmbeddedAsset> table{
      {"/assets/app.js", packed_script, 0}, {"/headless.html", packed_headless, 0}, {"/index.html", packed_page, 0}};

  auto document = page_document(table, "/index.html");
  ASSERT_TRUE(document) << document.error();
  ASSERT_TRUE(document->has_value());
  // The policy stands directly after the opening head tag, since a policy in a meta element does
  // not cover what comes before it.
  EXPECT_EQ(**document, "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"" +
                            std::string(kPageContentPolicy) + "\"><title>Zodedaz</title></head><body></body></html>");
  // The policy sits inside a double-quoted attribute, where a double quote would end it early.
  EXPECT_EQ(std::string(kPageContentPolicy).find('"'), std::string::npos);

  // Without a head to put the policy in, or for what is no page, the load goes through the URL scheme instead.
  for (const char* path : {"/headless.html", "/assets/app.js", "/missing.html"}) {
    SCOPED_TRACE(path);
    auto none = page_document(table, path);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value());
  }
  // Four bytes are too few for the whole page; the damage has to surface as an error and not as
  // the empty result used above.
  const std::vector<EmbeddedAsset> corrupt{{"/index.html", std::string_view(packed_page).substr(0, 4), 0}};
  EXPECT_FALSE(page_document(corrupt, "/index.html"));
}

TEST(AppContext, EmbeddedConfigurationGivesTheWindowAndIdentity) {
  auto ctx = build_generated_context({});
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->product_name, "Zodedaz");
  EXPECT_EQ(ctx->version, kAppVersion);
  EXPECT_EQ(ctx->identifier, kAppIdentifier);
  EXPECT_EQ(ctx->package_name, "corvane-app");
  EXPECT_EQ(ctx->window.label, "main");
  EXPECT_EQ(ctx->window.title, "Zodedaz");
  EXPECT_EQ(ctx->window.url, "index.html");
  EXPECT_EQ(ctx->window.width, 800);
  EXPECT_EQ(ctx->window.height, 600);
  EXPECT_EQ(ctx->deep_link_schemes, std::vector<std::string>{"zodedaz"});
  // One icon of 32 by 32 pixels with four bytes each, 4096 bytes in all.
  EXPECT_EQ(ctx->icon_rgba.size(), 32u * 32u * 4u);
  // An exact count, so adding or removing a permission means changing this number too.
  EXPECT_EQ(ctx->capabilities.permissions.size(), 117u);
  ASSERT_EQ(ctx->update_endpoints.size(), 1u);
  // Only the scheme and the path are fixed; the host between them is left open.
  EXPECT_TRUE(ctx->update_endpoints[0].starts_with("https://"));
  EXPECT_TRUE(ctx->update_endpoints[0].ends_with("/api/config/app-update"));
}

}  // namespace
}  // namespace corvane
