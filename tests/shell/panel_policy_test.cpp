/*
 * Feeds small HTML pages to panelPolicy and searches the policy text it returns for required and
 * forbidden pieces.
 */
#include "shell/panel_policy.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

TEST(PanelPolicy, AllowsEachInlineScriptByItsHashAndNothingFromElsewhere) {
  std::string policy = panelPolicy("<style>b{}</style><script>alert(1)</script><p>x</p><script>\nlet a = 1;\n</script>");
  // The match runs from the directive name to its semicolon, so an extra source, a missing hash or
  // a swapped order fails.
  EXPECT_NE(policy.find("script-src 'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI=' "
                        "'sha256-wCpX6PRaV2tYabHPuD0EVrhGyeiYQpOhQOJ8OhOtDwA=';"),
            std::string::npos)
      << policy;
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos) << policy;
  // As a substring this also catches https, so no directive may name either scheme.
  EXPECT_EQ(policy.find("http"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos) << policy;
  // A page without a script allows none.
  EXPECT_NE(panelPolicy("<p>x</p>").find("script-src 'none';"), std::string::npos);
}

}  // namespace
}  // namespace ombrix
