// The fontconfig alias shipped with the program: a request for "Noto Sans
// TC" falls to Debian's "Noto Sans CJK TC" before any default face.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> families_after_substitution(FcConfig* config, const char* family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  std::vector<std::string> families;
  FcChar8* value = nullptr;
  for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &value) == FcResultMatch; ++i)
    families.emplace_back(reinterpret_cast<const char*>(value));
  FcPatternDestroy(pattern);
  return families;
}

TEST(GuiFontconfigAliasTest, NotoSansTcFallsToNotoSansCjkTcFirst) {
  const std::string file = std::string(TAMBLIX_SOURCE_DIR) + "/data/fontconfig/65-tamblix-noto-sans-tc.conf";
  FcConfig* config = FcConfigCreate();
  ASSERT_TRUE(FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(file.c_str()), FcTrue)) << file;
  const std::vector<std::string> families = families_after_substitution(config, "Noto Sans TC");
  ASSERT_GE(families.size(), 2U);
  EXPECT_EQ(families[0], "Noto Sans TC");
  EXPECT_EQ(families[1], "Noto Sans CJK TC");
  // Other families are left alone.
  EXPECT_EQ(families_after_substitution(config, "Consolas"), std::vector<std::string>{"Consolas"});
  FcConfigDestroy(config);
}

}  // namespace
