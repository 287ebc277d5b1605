// Video chains cut where they name one of the system's own filters, read
// the way the filter library reads a chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/FilterChain.h"
#include "ffbind/FFLoad.h"
#include "ffbind/RotateFilter.h"

namespace {

class FilterChainTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(ffbind::FFLoader.Load(ffbind::kEncoderLibraries)) << ffbind::FFLoader.LastErrMsg();
  }
};

TEST_F(FilterChainTest, OwnFiltersCutTheChainIntoLibraryPieces) {
  struct TCase {
    std::string chain;
    std::vector<std::string> pieces;
    std::vector<std::string> args;  // of each own filter, in order
  } cases[] = {
      {"scale=320:240,transpose=1", {"scale=320:240,transpose=1"}, {}},
      {"rotate", {"", ""}, {""}},
      {"rotate=", {"", ""}, {""}},
      {"scale=320:240,rotate=30,transpose=1", {"scale=320:240", "transpose=1"}, {"30"}},
      {"rotate=90,rotate=-90", {"", "", ""}, {"90", "-90"}},
      {"hflip, rotate@turn = '45' , vflip", {"hflip", " vflip"}, {"45"}},
      {"hflip,rotate=a\\,b", {"hflip", ""}, {"a,b"}},
      // Not the filter's name: quoted inside another's argument, or longer.
      {"drawtext=text='x,rotate=1',hflip", {"drawtext=text='x,rotate=1',hflip"}, {}},
      {"rotatex=1,Rotate=2", {"rotatex=1,Rotate=2"}, {}},
      // Labels and ";" are the library's business unless an own filter stands there.
      {"split[a][b];[a][b]hstack", {"split[a][b];[a][b]hstack"}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.chain);
    engine::TSplitChain split;
    std::string error;
    ASSERT_TRUE(engine::SplitChain(c.chain, split, error)) << error;
    EXPECT_EQ(split.Pieces, c.pieces);
    std::vector<std::string> args;
    for (const engine::TOwnFilterUse& use : split.Filters) {
      EXPECT_EQ(use.Filter, &ffbind::kRotateFilter);
      args.push_back(use.Args);
    }
    EXPECT_EQ(args, c.args);
  }
}

TEST_F(FilterChainTest, OwnFiltersStandOnlyInPlainChains) {
  for (const char* chain : {"[in]rotate[out]", "split[a][b];[a]rotate[c];[b][c]hstack", "hflip;rotate"}) {
    SCOPED_TRACE(chain);
    engine::TSplitChain split;
    std::string error;
    EXPECT_FALSE(engine::SplitChain(chain, split, error));
    EXPECT_EQ(error,
              "The rotate filter can only stand in a plain chain of filters separated by \",\" (no labels, no \";\")");
  }
}

}  // namespace
