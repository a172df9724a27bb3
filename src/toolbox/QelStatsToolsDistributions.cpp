// Distributions, tests and random numbers: the ran3 generator (its state lives
// in this file only, so that every caller draws from one sequence), Gaussian
// draws, sampling without replacement, combinations, the error functions and
// the Kolmogorov-Smirnov and Mann-Whitney tests.
#include "toolbox/QelStatsTools.hpp"

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsToolsInternal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

using qel_stats::kNoData;

namespace
{
// State of ran3, shared by every caller in the process. The modulus is
// 990000000, not 1e9, and ma is indexed 1 ... 55.
constexpr long kRan3Modulus = 990000000;
constexpr long kRan3Seed = 161803398;
constexpr double kRan3Scale = 1.0 / kRan3Modulus;
// Slots 1 to 55 are a ring of recent values and slot 0 is never used. These are plain globals with
// no lock, so calls from several threads need synchronising outside.
long ran3_ma[56];
int ran3_inext = 0;
int ran3_inextp = 0;
int ran3_initialised = 0;

// Redraws allowed to getGaussianRandom before it gives up.
constexpr int kGaussianRedrawCap = 1000000;

// A Fenwick tree over population positions that picks the k-th position
// still present, so that drawing without replacement costs log n per draw
// and picks exactly what erasing from a vector would.
class RemainingPositions
{
  public:
    // Builds the tree in linear time by pushing each finished node into its parent. For n = 5 the
    // nodes 1 to 5 hold 1, 2, 1, 4, 1: each counts the elements still present in the block that
    // ends at it.
    explicit RemainingPositions(std::size_t n) : Tree(n + 1, 0), Size(n)
    {
      for (std::size_t i = 1; i <= n; ++i)
      {
        Tree[i] += 1;
        // i & (~i + 1) isolates the lowest set bit, which is the length of the block ending at i.
        // Adding it gives the next node that covers i, so 6 leads to 8.
        const std::size_t parent = i + (i & (~i + 1));
        if (parent <= n)
          Tree[parent] += Tree[i];
      }
      // Largest power of two not above n, the first stride of the descent in take().
      HighBit = 1;
      while (HighBit * 2 <= n)
        HighBit *= 2;
    }

    // Removes and returns the position of the k-th (from 0) remaining element.
    std::size_t take(std::size_t k)
    {
      // Descends by halving strides, skipping a block only when it holds fewer than the wanted
      // count. With n = 5 untouched and k = 2, the block of 4 is too big, the block of 2 is
      // skipped leaving 1 to find, and position 2 is returned. k must be below the number still
      // present.
      std::size_t position = 0;
      std::size_t remaining = k + 1;
      for (std::size_t step = HighBit; step > 0; step /= 2)
      {
        const std::size_t next = position + step;
        if (next <= Size && Tree[next] < remaining)
        {
          position = next;
          remaining -= Tree[next];
        }
      }
      // Tree nodes count from 1, so the element found is node position + 1. Each block covering it
      // loses one, which keeps later searches consistent.
      for (std::size_t i = position + 1; i <= Size; i += i & (~i + 1))
        Tree[i] -= 1;
      return position;
    }

  private:
    std::vector<std::size_t> Tree;
    std::size_t Size;
    std::size_t HighBit;
};

// Draws positions rather than values, so equal values in the population remain separate
// candidates. The result is in draw order. A size of zero or less gives an empty vector, and
// asking for more than the population holds is fatal.
template <typename T>
std::vector<T> sample_positions_without_replacement(const std::vector<T>& population, int sample_size)
{
  if (sample_size > 0 && population.size() < static_cast<std::size_t>(sample_size))
    qel_fatal("N>Population size, try again");
  std::vector<T> sample;
  if (sample_size <= 0)
    return sample;
  sample.reserve(static_cast<std::size_t>(sample_size));
  RemainingPositions remaining(population.size());
  std::size_t length = population.size();
  for (int draw = 0; draw < sample_size; ++draw)
  {
    // The clock value matters only if this is the first ran3 call in the process. Later calls
    // ignore a positive seed and continue the sequence, so draws made within the same second still
    // differ.
    long seed = clock_seed();
    const float u = ran3(&seed);
    std::size_t pick = static_cast<std::size_t>(std::floor(u * static_cast<float>(length)));
    // A draw rounded up to exactly 1 would point one past the end.
    if (pick >= length)
      pick = length - 1;
    sample.push_back(population[remaining.take(pick)]);
    --length;
  }
  return sample;
}

// Visits every way of filling v[depth ... k] with strictly increasing items
// from first ... last, in lexicographic order, without recursion.
template <typename Visit>
void for_each_combination(std::vector<int> v, int first, int last, int depth, int k, Visit visit)
{
  // Nothing is left to choose, so the vector is visited once as it stands.
  if (depth > k)
  {
    visit(v);
    return;
  }
  // The start is the smallest combination, first, first + 1 and so on. If even that does not fit
  // below last, there is nothing to visit.
  const int slots = k - depth + 1;
  if (first + slots - 1 > last)
    return;
  for (int j = 0; j < slots; ++j)
    v[static_cast<std::size_t>(depth + j)] = first + j;
  while (true)
  {
    visit(v);
    // Finds the rightmost slot that can still grow; slot s may not exceed last - (k - s), or the
    // slots after it would run out of values. Choosing 2 from 1 ... 4, after 1 4 slot 2 is at its
    // limit 4 but slot 1 is below 3, so it becomes 2 and the slot after it restarts at 3.
    int slot = k;
    while (slot >= depth && v[static_cast<std::size_t>(slot)] == last - (k - slot))
      --slot;
    if (slot < depth)
      return;
    ++v[static_cast<std::size_t>(slot)];
    for (int next = slot + 1; next <= k; ++next)
      v[static_cast<std::size_t>(next)] = v[static_cast<std::size_t>(next - 1)] + 1;
  }
}

// Element 0 of v is a placeholder, since combinations are stored from index 1. A negative k yields
// an empty result.
std::vector<int> combination_of(const std::vector<int>& v, int k)
{
  return std::vector<int>(v.begin() + 1, v.begin() + 1 + std::max(k, 0));
}
}  // namespace

// Whole seconds, a positive number on a normally set clock, so passing it to ran3 never forces a
// reseed.
long clock_seed()
{
  return static_cast<long>(std::time(nullptr));
}

// Subtractive generator: each value is the difference of two ring entries, modulo kRan3Modulus,
// and replaces the older one. A negative *idum restarts the sequence; zero or a positive value
// seeds only on the first call. Seeding sets *idum to 1 so that reusing the variable does not
// restart it. The result lies in 0 ... 1, and rounding to float can make it exactly 1.
float ran3(long* idum)
{
  if (*idum < 0 || ran3_initialised == 0)
  {
    ran3_initialised = 1;
    if (*idum > 0)
      *idum = -*idum;
    long mj = kRan3Seed + *idum;
    if (mj < 0)
      mj = -mj;
    mj %= kRan3Modulus;
    ran3_ma[55] = mj;
    long mk = 1;
    for (int i = 1; i <= 54; ++i)
    {
      // 21 and 55 share no factor, so i = 1 ... 54 reaches each slot from 1 to 54 once, in
      // scattered order: 21, 42, 8 and so on. Slot 55 was filled above.
      const int ii = (21 * i) % 55;
      ran3_ma[ii] = mk;
      mk = mj - mk;
      if (mk < 0)
        mk += kRan3Modulus;
      mj = ran3_ma[ii];
    }
    for (int warm_up = 1; warm_up <= 4; ++warm_up)
      for (int i = 1; i <= 55; ++i)
      {
        // Mixes each slot with the one 31 places ahead, wrapping within 1 ... 55; i = 1 uses slot
        // 32 and i = 25 uses slot 1.
        ran3_ma[i] -= ran3_ma[1 + (i + 30) % 55];
        if (ran3_ma[i] < 0)
          ran3_ma[i] += kRan3Modulus;
      }
    ran3_inext = 0;
    // Both indices advance before use, so the first draw reads slots 1 and 32. They move in step,
    // and this gap of 31 must be kept for the sequence to stay the same.
    ran3_inextp = 31;
    *idum = 1;
  }
  if (++ran3_inext == 56)
    ran3_inext = 1;
  if (++ran3_inextp == 56)
    ran3_inextp = 1;
  long mj = ran3_ma[ran3_inext] - ran3_ma[ran3_inextp];
  if (mj < 0)
    mj += kRan3Modulus;
  ran3_ma[ran3_inext] = mj;
  return static_cast<float>(mj * kRan3Scale);
}

// A sum of many uniform draws tends to a bell shape, which scale and offset then stretch and
// shift. It uses std::rand, so std::srand governs it and the ran3 sequence is untouched. A count
// of zero or less gives -offset.
double Gauss_rand(int count, double offset, double scale)
{
  double sum = 0.0;
  for (int i = 0; i < count; ++i)
    sum += std::rand();
  return sum * scale - offset;
}

// Scales a standard normal draw so that minimum 4 and mean 10 give a standard deviation of 2. The
// minimum is not a bound: lower values do occur. Unless allow_negative is set, negative results
// are redrawn, which cuts off the lower tail and raises the average above mean.
float getGaussianRandom(float minimum, float mean, bool allow_negative)
{
  for (int attempt = 0; attempt < kGaussianRedrawCap; ++attempt)
  {
    // Polar method: a point uniform in the unit disc, the origin excluded.
    long seed = clock_seed();
    const float u1 = static_cast<float>(2.0 * ran3(&seed) - 1.0);
    seed = clock_seed();
    const float u2 = static_cast<float>(2.0 * ran3(&seed) - 1.0);
    const float radius_squared = u1 * u1 + u2 * u2;
    // Outside the disc the direction would not be uniform, and at the origin the logarithm and
    // division below break down. These rejections count towards the redraw cap too.
    if (radius_squared == 0.0f || radius_squared >= 1.0f)
      continue;
    const double factor = std::sqrt(-2.0 * std::log(radius_squared) / radius_squared);
    const float z = static_cast<float>(factor * u2);
    // The minimum lies three standard deviations below the mean.
    const float value = static_cast<float>((mean - minimum) / 3.0 * z + mean);
    if (value < 0.0f && !allow_negative)
      continue;
    return value;
  }
  qel_warning_stream() << "WARNING: getGaussianRandom found no non-negative value in " << kGaussianRedrawCap
                       << " draws; returning 0" << std::endl;
  return 0.0f;
}

std::vector<float> sample_without_replacement(std::vector<float> population, int sample_size)
{
  return sample_positions_without_replacement(population, sample_size);
}

std::vector<int> sample_without_replacement(std::vector<int> population, int sample_size)
{
  return sample_positions_without_replacement(population, sample_size);
}

// Prints one combination per line. Slots 1 to depth - 1 are kept from v and printed as a fixed
// prefix. v needs k + 1 elements because index 0 is not used.
void combinations(std::vector<int> v, int first, int last, int depth, int k)
{
  if (k >= static_cast<int>(v.size()))
    qel_fatal("FATAL ERROR your vector is too small for combinations (QelStatsTools)\n"
              "This error can come from numerous parameters, there is probably an error within your river network "
              "detection, where I cannot find valid river/basins\n"
              "Check for instance if your threshold_pixel is significantly lower than your minimum_basin_size, but "
              "also that your minimum, is significantly lower than the maximum_basin_size\n"
              "I am now exiting, sorry.");
  for_each_combination(v, first, last, depth, k, [k](const std::vector<int>& combination) {
    for (int i = 1; i <= k; ++i)
      qel_notice_stream() << combination[static_cast<std::size_t>(i)] << " ";
    qel_notice_stream() << std::endl;
  });
}

void combinations(std::vector<int> v, int first, int last, int depth, int k, std::vector<std::vector<int>>& list)
{
  if (k >= static_cast<int>(v.size()))
  {
    qel_warning_stream()
        << "WARNING your vector is too small for combinations (QelStatsTools), returning the vector itself"
        << std::endl;
    list.push_back(v);
    return;
  }
  for_each_combination(v, first, last, depth, k,
                       [k, &list](const std::vector<int>& combination) { list.push_back(combination_of(combination, k)); });
}

// Chooses k of 1 ... n in lexicographic order, or of 0 ... n - 1 when zero_based. With k above n
// the list receives the starting vector of n + 1 elements, which can be shorter than k, hence the
// size bound in the loop below.
std::vector<std::vector<int>> combinations(int n, int k, bool zero_based)
{
  std::vector<std::vector<int>> list;
  combinations(std::vector<int>(static_cast<std::size_t>(std::max(n, 0)) + 1, 0), 1, n, 1, k, list);
  if (zero_based)
    for (auto& combination : list)
      for (std::size_t i = 0; i < combination.size() && static_cast<int>(i) < k; ++i)
        combination[i] -= 1;
  return list;
}

double erfi(double x)
{
  // (2 / sqrt(pi)) * sum of x^(2n+1) / (n! (2n+1)): the integral of e^(t^2)
  // term by term. All terms share the sign of x, so there is no cancellation.
  const double x_squared = x * x;
  double power_over_factorial = x;
  double sum = 0.0;
  for (int n = 0; n < 10000; ++n)
  {
    const double term = power_over_factorial / (2.0 * n + 1.0);
    sum += term;
    // Terms grow until n is near x squared, so a small term counts as convergence only beyond that
    // point. For x = 0 the loop ends at n = 1 with a sum of 0.
    if (std::fabs(term) <= 1e-17 * std::fabs(sum) && n > x_squared)
      break;
    power_over_factorial *= x_squared / (n + 1.0);
  }
  return (sum + sum) / 1.7724538509055159;
}

float inverfc(float p)
{
  if (p >= 2.0f)
  {
    qel_warning_stream() << "ERROR - arguement outside permitted range - returning arbitrary value = 100\n";
    return 100.0f;
  }
  if (p <= 0.0f)
  {
    qel_warning_stream() << "ERROR - arguement outside permitted range - returning arbitrary value = -100\n";
    return -100.0f;
  }
  // Since erfc(-x) = 2 - erfc(x), only the half with x >= 0 is solved and the sign is restored on
  // return. For p = 1.5 it solves for 0.5, finds about 0.477 and returns -0.477.
  const float pp = (p < 1.0f) ? p : 2.0f - p;
  const float t = static_cast<float>(std::sqrt(-2.0 * std::log(pp * 0.5)));
  // Rational first guess, refined below.
  float x = static_cast<float>(-0.70711 * ((2.30753 + t * 0.27061) / (1.0 + t * (0.99229 + t * 0.04481)) - t));
  for (int step = 0; step < 2; ++step)
  {
    // Halley step on erfc(x) - pp. 1.12837... is 2 / sqrt(pi), from the slope of erfc, and the x *
    // err term is the second-order correction.
    const float err = std::erfc(x) - pp;
    x = static_cast<float>(x + err / (1.1283791670955126 * std::exp(-x * x) - x * err));
  }
  return (p < 1.0f) ? x : -x;
}

float inverf(float p)
{
  return inverfc(1.0f - p);
}

// Normal density; 2.50662... is sqrt(2 pi). sd must be positive, as zero gives NaN.
float NormalDistributionAtX(float mean, float sd, float x)
{
  const float exponent = -(x - mean) * (x - mean) / ((sd + sd) * sd);
  const float factor = static_cast<float>(1.0 / (sd * 2.5066282746310002));
  return std::exp(exponent) * factor;
}

// Lower-tail probability, one-sided: z = 0 gives 0.5 and z = -1.96 about 0.025. Using erfc keeps
// precision for strongly negative z, where 1 + erf would cancel.
float pValueNormalDistribution(float z)
{
  return static_cast<float>(0.5 * std::erfc(-static_cast<double>(z) / std::sqrt(2.0)));
}

float PKS(float z)
{
  if (z < 0.0f)
    qel_fatal("Bad z value.");
  if (z == 0.0f)
    return 0.0f;
  if (z < 1.18f)
  {
    // The small-z series of the distribution function.
    const float y = static_cast<float>(std::exp(-1.2337005501361697 / (z * z)));
    // The exponents are the squares of the odd numbers 1, 3, 5 and 7, so the terms die away
    // quickly in this range.
    const double powers = y + std::pow(static_cast<double>(y), 9) + std::pow(static_cast<double>(y), 25) +
                          std::pow(static_cast<double>(y), 49);
    return static_cast<float>(2.256758334191025 * std::sqrt(-std::log(y)) * powers);
  }
  // For larger z the alternating series converges faster; its exponents are the squares 1, 4 and
  // 9.
  const double x = std::exp(-2.0 * z * z);
  return static_cast<float>(1.0 - 2.0 * (x - std::pow(x, 4) + std::pow(x, 9)));
}

// Walks both samples as step functions and records the widest gap between their cumulative
// fractions. Both must arrive in ascending order, since nothing here sorts them. For {1, 2} and
// {2, 3} the gap is 0.5. An empty sample gives d = 0 and prob = kNoData.
void KStwo(std::vector<float> data1, std::vector<float> data2, float& d, double& prob)
{
  d = 0.0f;
  const std::size_t n1 = data1.size();
  const std::size_t n2 = data2.size();
  if (n1 == 0 || n2 == 0)
  {
    prob = kNoData;
    return;
  }
  std::size_t j1 = 0, j2 = 0;
  float fraction1 = 0.0f, fraction2 = 0.0f;
  // Stopping when one sample runs out loses nothing: its fraction is then 1, and the other can
  // only climb towards it.
  while (j1 < n1 && j2 < n2)
  {
    const float value1 = data1[j1];
    const float value2 = data2[j2];
    if (value1 <= value2)
    {
      // Runs of equal values are consumed whole, in both samples when they share the value, before
      // the gap is measured. Otherwise ties would create gaps that are not there.
      while (j1 < n1 && data1[j1] == value1)
        ++j1;
      fraction1 = static_cast<float>(j1) / static_cast<float>(n1);
    }
    if (value2 <= value1)
    {
      while (j2 < n2 && data2[j2] == value2)
        ++j2;
      fraction2 = static_cast<float>(j2) / static_cast<float>(n2);
    }
    if (!(value1 <= value2) && !(value2 <= value1))
      break;  // NaN in a sample: nothing more can be compared
    d = std::max(d, std::fabs(fraction2 - fraction1));
  }
  const float effective_n = std::sqrt(static_cast<float>(n1) * static_cast<float>(n2) / static_cast<float>(n1 + n2));
  // Significance: the probability of a larger statistic under the null.
  prob = 1.0 - PKS(static_cast<float>((0.12 + effective_n + 0.11 / effective_n) * d));
}

// Returns a one-sided p-value from the normal approximation. The smaller U is used, so z is not
// positive and the result does not exceed 0.5. An empty sample gives kNoData.
float MannWhitneyUTest(const std::vector<float>& sample_A, const std::vector<float>& sample_B)
{
  const std::int64_t n1 = static_cast<std::int64_t>(sample_A.size());
  const std::int64_t n2 = static_cast<std::int64_t>(sample_B.size());
  if (n1 == 0 || n2 == 0)
    return kNoData;
  const std::int64_t N = n1 + n2;

  std::vector<float> pooled(sample_A);
  pooled.insert(pooled.end(), sample_B.begin(), sample_B.end());
  std::vector<int> groups(static_cast<std::size_t>(n1), 0);
  groups.resize(static_cast<std::size_t>(N), 1);
  std::vector<float> sorted;
  std::vector<std::size_t> index_map;
  matlab_float_sort(pooled, sorted, index_map);
  // Group labels follow their values through the sort, so each rank can be credited to its own
  // sample.
  matlab_int_reorder(groups, index_map, groups);

  std::vector<float> ranks;
  std::vector<int> tie_groups;
  rank_vector_with_groups(sorted, ranks, tie_groups);
  float rank_sum_A = 0.0f, rank_sum_B = 0.0f;
  for (std::size_t i = 0; i < ranks.size(); ++i)
    (groups[i] == 0 ? rank_sum_A : rank_sum_B) += ranks[i];

  const std::int64_t n1n2 = n1 * n2;
  // For {1, 2} against {3, 4} the rank sums are 3 and 7, giving U1 = 4 and U2 = 0, which add up to
  // n1 * n2 = 4. A mismatch only warns, and the p-value is still computed.
  const float U1 = static_cast<float>(static_cast<double>(n1 * (n1 + 1)) / 2.0 + static_cast<double>(n1n2) - rank_sum_A);
  const float U2 = static_cast<float>(static_cast<double>(n2 * (n2 + 1)) / 2.0 + static_cast<double>(n1n2) - rank_sum_B);
  if (U1 + U2 != static_cast<float>(n1n2))
  {
    qel_warning_stream() << "Something has gone wrong since the sum of the ranks does not"
                         << " equal the multplile of the number of elements" << std::endl
                         << "U_1: " << U1 << " U_2: " << U2 << " n1: " << n1 << " n2: " << n2 << std::endl;
  }
  const float mu = static_cast<float>(n1n2) * 0.5f;
  const float U = std::min(U1, U2);

  float tie_correction = 0.0f;
  for (int t : tie_groups)
  {
    // Widened first because the cube of an int overflows 32 bits once t exceeds 1290. A pair of
    // tied values contributes (8 - 2) / 12 = 0.5.
    const std::int64_t t64 = t;
    tie_correction += static_cast<float>(t64 * t64 * t64 - t64) / 12.0f;
  }
  float sigma;
  if (tie_groups.empty())
    sigma = static_cast<float>(std::sqrt(static_cast<double>(N + 1) * static_cast<double>(n1n2) / 12.0));
  else
    sigma = std::sqrt(static_cast<float>(n1n2) / static_cast<float>(N * (N - 1)) *
                      (static_cast<float>(N * N * N - N) / 12.0f - tie_correction));
  // All values tied: U equals its mean and the statistic carries no evidence.
  const float z = (sigma > 0.0f) ? (U - mu) / sigma : 0.0f;
  return pValueNormalDistribution(z);
}

// Approximates e^x as 2^y with y = x * log2(e), split into a whole power and a fraction. For x =
// 1, y is about 1.4427: the polynomial gives about 1.359 for the fraction, and one doubling makes
// about 2.718.
float FastExp(float x)
{
  const float y = x * 1.442695f;
  if (std::isnan(y))
    return y;
  // Keep the exponent shift within int range; results there are meaningless
  // bit patterns anyway.
  const float bounded = std::clamp(y, -1.0e6f, 1.0e6f);
  const int whole = static_cast<int>(std::floor(bounded));
  const float fraction = bounded - static_cast<float>(whole);
  // Quadratic fit to 2^fraction for a fraction in 0 ... 1. It stays between 1 and 2, so its
  // exponent field is fixed and the shift below can simply add to it.
  const float mantissa = (0.33718944f * fraction + 0.6576363f) * fraction + 1.0017247f;
  std::uint32_t bits;
  std::memcpy(&bits, &mantissa, sizeof bits);
  // Adding to the exponent field, which starts at bit 23, multiplies by 2^whole. A negative whole
  // wraps in unsigned arithmetic and so subtracts. This holds only while the result is a normal
  // float, with whole from -126 to 127.
  bits += static_cast<std::uint32_t>(whole) << 23;
  float result;
  std::memcpy(&result, &bits, sizeof result);
  return result;
}
