// ran3 keeps process-wide state, and its first use in a process behaves
// differently from later ones. No test here calls it in the test process
// itself: every scenario draws in a new process started from this test
// program's own file, whose generator no test has used (a forked child
// would inherit the state that the tests run before it left).
#include "toolbox/QelStatsTools.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// The subtractive generator written out from its definition, as an
// independent check of the library's version.
class SubtractiveReference
{
  public:
    explicit SubtractiveReference(long long seed)
    {
      const long long modulus = 990000000;
      if (seed > 0)
        seed = -seed;
      long long mj = 161803398 + seed;
      mj = (mj < 0 ? -mj : mj) % modulus;
      state[55] = mj;
      long long mk = 1;
      for (int i = 1; i < 55; ++i)
      {
        const int position = (21 * i) % 55;
        state[position] = mk;
        mk = (mj - mk + modulus) % modulus;
        mj = state[position];
      }
      for (int round = 0; round < 4; ++round)
        for (int i = 1; i <= 55; ++i)
          state[i] = (state[i] - state[1 + (i + 30) % 55] + modulus) % modulus;
    }

    float next()
    {
      first = first % 55 + 1;
      second = second % 55 + 1;
      const long long value = (state[first] - state[second] + 990000000) % 990000000;
      state[first] = value;
      return static_cast<float>(value * (1.0 / 990000000));
    }

  private:
    std::array<long long, 56> state{};
    int first = 0;
    int second = 31;
};

std::string print_draws(long* seed, int count)
{
  std::ostringstream out;
  for (int i = 0; i < count; ++i)
  {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g\n", ran3(seed));
    out << text;
  }
  return out.str();
}

std::string reference_draws(long long seed, int count)
{
  SubtractiveReference reference(seed);
  std::ostringstream out;
  for (int i = 0; i < count; ++i)
  {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g\n", reference.next());
    out << text;
  }
  return out.str();
}

std::string uniform_statistics()
{
  long seed = -17;
  const int n = 200000;
  double sum = 0.0, sum_squares = 0.0;
  int outside = 0;
  for (int i = 0; i < n; ++i)
  {
    const double u = ran3(&seed);
    outside += (u < 0.0 || u > 1.0) ? 1 : 0;
    sum += u;
    sum_squares += u * u;
  }
  const double mean = sum / n;
  char text[64];
  std::snprintf(text, sizeof text, "%d %.4f %.4f\n", outside, mean, sum_squares / n - mean * mean);
  return text;
}

// The draws of a process's first uses of ran3, by scenario.
std::string draws_of(const std::string& scenario)
{
  const auto from = [](long seed, int count) {
    const std::string draws = print_draws(&seed, count);
    return draws + "seed " + std::to_string(seed) + "\n";
  };
  if (scenario == "from -1")
    return from(-1, 5);
  if (scenario == "from 5")
    return from(5, 6);
  if (scenario == "from -5")
    return from(-5, 6);
  if (scenario == "from 0")
  {
    long seed = 0;
    return print_draws(&seed, 4);
  }
  if (scenario == "restart and continue")
  {
    long seed = -1;
    const std::string first = print_draws(&seed, 3);
    long clock_seed = 7;
    const std::string continued = print_draws(&clock_seed, 2);
    long restart = -1;
    const std::string again = print_draws(&restart, 5);
    return first + "|" + continued + "|" + again;
  }
  if (scenario == "uniform")
    return uniform_statistics();
  return "no such scenario\n";
}

// Started with QELMO_RAN3_SCENARIO set, this program draws and ends before
// any test runs.
[[maybe_unused]] const bool kDrawsForAScenario = [] {
  const char* scenario = std::getenv("QELMO_RAN3_SCENARIO");
  if (scenario == nullptr)
    return false;
  const std::string draws = draws_of(scenario);
  std::fwrite(draws.data(), 1, draws.size(), stdout);
  std::fflush(stdout);
  std::_Exit(0);
}();

// What the scenario draws in a new process.
std::string in_fresh_process(const std::string& scenario)
{
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  EXPECT_GT(length, 0);
  if (length <= 0)
    return "";
  self[length] = '\0';
  const qeltest::CommandResult result =
      qeltest::run_command("QELMO_RAN3_SCENARIO='" + scenario + "' '" + std::string(self) + "'");
  EXPECT_EQ(result.exit_status, 0) << scenario;
  return result.standard_output;
}
}  // namespace

TEST(QelStatsToolsRan3, SameSeedSameSequenceInEveryProcess)
{
  const std::string first = in_fresh_process("from -1");
  const std::string second = in_fresh_process("from -1");
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, reference_draws(-1, 5) + "seed 1\n");
}

TEST(QelStatsToolsRan3, PositiveSeedOnFirstUseEqualsItsNegative)
{
  const std::string positive = in_fresh_process("from 5");
  const std::string negative = in_fresh_process("from -5");
  EXPECT_EQ(positive, negative);
  EXPECT_EQ(positive, reference_draws(-5, 6) + "seed 1\n");
  EXPECT_NE(reference_draws(-5, 6), reference_draws(-1, 6));

  // A seed of 0 starts from the seed constant itself.
  EXPECT_EQ(in_fresh_process("from 0"), reference_draws(0, 4));
}

TEST(QelStatsToolsRan3, NegativeSeedRestartsAndPositiveSeedContinues)
{
  const std::string output = in_fresh_process("restart and continue");
  // Draws 1-3, then 4-5 (the positive seed is ignored), then 1-5 again.
  std::istringstream lines(reference_draws(-1, 5));
  std::vector<std::string> draw(5);
  for (auto& line : draw)
    std::getline(lines, line);
  const std::string expected = draw[0] + "\n" + draw[1] + "\n" + draw[2] + "\n|" + draw[3] + "\n" + draw[4] +
                               "\n|" + reference_draws(-1, 5);
  EXPECT_EQ(output, expected);
}

TEST(QelStatsToolsRan3, DrawsAreUniformOnTheUnitInterval)
{
  const std::string output = in_fresh_process("uniform");
  int outside = -1;
  double mean = 0.0, variance = 0.0;
  ASSERT_EQ(std::sscanf(output.c_str(), "%d %lf %lf", &outside, &mean, &variance), 3);
  EXPECT_EQ(outside, 0);
  EXPECT_NEAR(mean, 0.5, 0.005);
  EXPECT_NEAR(variance, 1.0 / 12.0, 0.002);
}
