// ran3 keeps process-wide state, and its first use in a process behaves
// differently from later ones. No test here calls it in the test process
// itself: every scenario runs in a fresh child process.
#include "toolbox/QelStatsTools.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>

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

// Runs `draws` in a new process and returns what it printed.
std::string in_fresh_process(const std::function<void()>& draws)
{
  const qeltest::CommandResult result = qeltest::run_in_child([&] {
    draws();
    std::fflush(stdout);
  });
  EXPECT_EQ(result.exit_status, 0);
  return result.standard_output;
}
}  // namespace

TEST(QelStatsToolsRan3, SameSeedSameSequenceInEveryProcess)
{
  auto run = [] {
    long seed = -1;
    std::cout << print_draws(&seed, 5) << "seed " << seed << std::endl;
  };
  const std::string first = in_fresh_process(run);
  const std::string second = in_fresh_process(run);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, reference_draws(-1, 5) + "seed 1\n");
}

TEST(QelStatsToolsRan3, PositiveSeedOnFirstUseEqualsItsNegative)
{
  const std::string positive = in_fresh_process([] {
    long seed = 5;
    std::cout << print_draws(&seed, 6) << "seed " << seed << std::endl;
  });
  const std::string negative = in_fresh_process([] {
    long seed = -5;
    std::cout << print_draws(&seed, 6) << "seed " << seed << std::endl;
  });
  EXPECT_EQ(positive, negative);
  EXPECT_EQ(positive, reference_draws(-5, 6) + "seed 1\n");
  EXPECT_NE(reference_draws(-5, 6), reference_draws(-1, 6));

  // A seed of 0 starts from the seed constant itself.
  const std::string zero = in_fresh_process([] {
    long seed = 0;
    std::cout << print_draws(&seed, 4);
  });
  EXPECT_EQ(zero, reference_draws(0, 4));
}

TEST(QelStatsToolsRan3, NegativeSeedRestartsAndPositiveSeedContinues)
{
  const std::string output = in_fresh_process([] {
    long seed = -1;
    const std::string first = print_draws(&seed, 3);
    long clock_seed = 7;
    const std::string continued = print_draws(&clock_seed, 2);
    long restart = -1;
    const std::string again = print_draws(&restart, 5);
    std::cout << first << "|" << continued << "|" << again;
  });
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
  const std::string output = in_fresh_process([] {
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
    std::printf("%d %.4f %.4f\n", outside, mean, sum_squares / n - mean * mean);
  });
  int outside = -1;
  double mean = 0.0, variance = 0.0;
  ASSERT_EQ(std::sscanf(output.c_str(), "%d %lf %lf", &outside, &mean, &variance), 3);
  EXPECT_EQ(outside, 0);
  EXPECT_NEAR(mean, 0.5, 0.005);
  EXPECT_NEAR(variance, 1.0 / 12.0, 0.002);
}
