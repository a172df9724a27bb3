// The statistics and numerical toolbox declared in QelStatsTools.hpp. This file
// holds the disjoint sets and total-variation denoising; each other topic has
// its own file, QelStatsTools<Topic>.cpp: Text, Sorting, Descriptive,
// Distributions, Regression, Segments, Interpolation, Binning, Geometry,
// Density and Stability.
#include "toolbox/QelStatsTools.hpp"

#include "toolbox/QelReport.hpp"

// ---------------------------------------------------------------------------
// Disjoint sets
// ---------------------------------------------------------------------------

void DisjointSet::DSMakeSet(int label)
{
  if (static_cast<std::size_t>(NElements) >= Elements.size())
    Elements.emplace_back();
  DSnode& node = Elements[static_cast<std::size_t>(NElements)];
  node.parent = &node;
  node.label = label;
  node.rank = 0;
  ++NElements;
  ++NSets;
}

DSnode* DisjointSet::Find(DSnode* node)
{
  DSnode* root = node;
  while (root->parent != root)
    root = root->parent;
  // Full path compression: every node on the path now points at the root.
  while (node != root)
  {
    DSnode* next = node->parent;
    node->parent = root;
    node = next;
  }
  return root;
}

void DisjointSet::link_roots(DSnode* root1, DSnode* root2)
{
  // Union by rank; on equal ranks the second root stays and grows.
  if (root1->rank < root2->rank)
  {
    root1->parent = root2;
  }
  else if (root1->rank > root2->rank)
  {
    root2->parent = root1;
  }
  else
  {
    root1->parent = root2;
    ++root2->rank;
  }
  --NSets;
}

void DisjointSet::Union(DSnode* node1, DSnode* node2)
{
  if (node1 == node2)
    return;
  DSnode* root1 = Find(node1);
  DSnode* root2 = Find(node2);
  if (root1 == root2)
    return;
  link_roots(root1, root2);
}

int DisjointSet::Union_return_label(DSnode* node1, DSnode* node2)
{
  if (node1 == node2)
    return node1->parent->label;
  DSnode* root1 = Find(node1);
  DSnode* root2 = Find(node2);
  if (root1 == root2)
    return root1->label;
  link_roots(root1, root2);
  return (root1->parent == root1) ? root1->label : root2->label;
}

int DisjointSet::get_parent(int element)
{
  return Find(get_DSnode(element))->label;
}

int DisjointSet::Reduce()
{
  int n_sets = 0;
  for (int i = 0; i < NElements; ++i)
  {
    DSnode& node = Elements[static_cast<std::size_t>(i)];
    if (node.parent == &node)
      node.label = n_sets++;
  }
  return n_sets;
}

void DisjointSet::Reset()
{
  NElements = 0;
  NSets = 0;
}

// ---------------------------------------------------------------------------
// Total-variation denoising
// ---------------------------------------------------------------------------

namespace
{
// State of the direct one-pass method: the output doubles as scratch, where
// the entry at a stack position holds the value of the piece starting there.
class TVDenoiser
{
  public:
    TVDenoiser(const std::vector<double>& y, double lambda)
        : Y(y), Lambda(lambda), X(y.size()), Lower(y.size(), 0), Upper(y.size(), 0)
    {
      LowFirst = LowCurrent = y[0] - lambda;
      UpFirst = UpCurrent = y[0] + lambda;
    }

    std::vector<double> run()
    {
      const std::int64_t last = static_cast<std::int64_t>(Y.size()) - 1;
      for (std::int64_t i = 1; i < last; ++i)
        step(i);
      finish(last);
      return X;
    }

  private:
    double& x(std::int64_t k) { return X[static_cast<std::size_t>(k)]; }
    std::int64_t& L(std::int64_t j) { return Lower[static_cast<std::size_t>(j)]; }
    std::int64_t& U(std::int64_t j) { return Upper[static_cast<std::size_t>(j)]; }

    void upper_update(std::int64_t i, double value)
    {
      UpCurrent += (value - UpCurrent) / static_cast<double>(i - U(JUp) + 1);
      x(KS) = UpFirst;
      while (JUp > JS && UpCurrent <= x(U(JUp - 1)))
      {
        const std::int64_t m = U(JUp - 1);
        UpCurrent += (x(m) - UpCurrent) * (static_cast<double>(U(JUp) - m) / static_cast<double>(i - m + 1));
        --JUp;
      }
    }

    void lower_update(std::int64_t i, double value)
    {
      LowCurrent += (value - LowCurrent) / static_cast<double>(i - L(JLow) + 1);
      x(KS) = LowFirst;
      while (JLow > JS && LowCurrent >= x(L(JLow - 1)))
      {
        const std::int64_t m = L(JLow - 1);
        LowCurrent += (x(m) - LowCurrent) * (static_cast<double>(L(JLow) - m) / static_cast<double>(i - m + 1));
        --JLow;
      }
    }

    // Closes the first open segment along the lower (or upper) stack.
    void advance_lower()
    {
      const std::int64_t k = L(++JS);
      while (KS < k)
        x(KS++) = LowFirst;
      LowFirst = x(KS);
    }

    void advance_upper()
    {
      const std::int64_t k = U(++JS);
      while (KS < k)
        x(KS++) = UpFirst;
      UpFirst = x(KS);
    }

    void fill_through(std::int64_t from, std::int64_t to, double value)
    {
      for (std::int64_t k = from; k <= to; ++k)
        x(k) = value;
    }

    // After an upper update: merge open lower segments into the upper bound
    // while it stays below the first lower value.
    void settle_upper(std::int64_t i)
    {
      while (UpCurrent <= LowFirst && JS < JLow)
      {
        const std::int64_t next = L(JS + 1);
        UpCurrent += (UpCurrent - LowFirst) * (static_cast<double>(next - KS) / static_cast<double>(i - next + 1));
        advance_lower();
      }
    }

    void settle_lower(std::int64_t i)
    {
      while (LowCurrent >= UpFirst && JS < JUp)
      {
        const std::int64_t next = U(JS + 1);
        LowCurrent += (LowCurrent - UpFirst) * (static_cast<double>(next - KS) / static_cast<double>(i - next + 1));
        advance_upper();
      }
    }

    void step(std::int64_t i)
    {
      const double value = Y[static_cast<std::size_t>(i)];
      const double two_lambda = 2.0 * Lambda;
      if (value >= LowCurrent)
      {
        if (value <= UpCurrent)
        {
          upper_update(i, value);
          if (JUp == JS)
          {
            settle_upper(i);
            UpFirst = UpCurrent;
            JUp = JS;
            U(JS) = KS;
          }
          else
          {
            x(U(JUp)) = UpCurrent;
          }
        }
        else
        {
          U(++JUp) = i;
          UpCurrent = x(i) = value;
        }
        lower_update(i, value);
        if (JLow == JS)
        {
          settle_lower(i);
          JLow = JS;
          L(JS) = KS;
          LowFirst = (KS == i) ? UpFirst - two_lambda : LowCurrent;
        }
        else
        {
          x(L(JLow)) = LowCurrent;
        }
      }
      else
      {
        L(++JLow) = i;
        LowCurrent = x(i) = value;
        upper_update(i, value);
        if (JUp == JS)
        {
          settle_upper(i);
          JUp = JS;
          U(JS) = KS;
          UpFirst = (KS == i) ? LowFirst + two_lambda : UpCurrent;
        }
        else
        {
          x(U(JUp)) = UpCurrent;
        }
      }
    }

    void finish(std::int64_t i)
    {
      const double value = Y[static_cast<std::size_t>(i)];
      if (value + Lambda <= LowCurrent)
      {
        while (JS < JLow)
          advance_lower();
        fill_through(KS, i - 1, LowFirst);
        x(i) = value + Lambda;
      }
      else if (value - Lambda >= UpCurrent)
      {
        while (JS < JUp)
          advance_upper();
        fill_through(KS, i - 1, UpFirst);
        x(i) = value - Lambda;
      }
      else
      {
        lower_update(i, value + Lambda);
        if (JLow == JS)
        {
          if (UpFirst >= LowCurrent)
          {
            fill_through(KS, i, LowCurrent);
          }
          else
          {
            upper_update(i, value - Lambda);
            while (JS < JUp)
              advance_upper();
            fill_through(U(JUp), i, UpCurrent);
          }
        }
        else
        {
          while (JS < JLow)
            advance_lower();
          fill_through(L(JLow), i, LowCurrent);
        }
      }
    }

    const std::vector<double>& Y;
    const double Lambda;
    std::vector<double> X;
    std::vector<std::int64_t> Lower, Upper;
    std::int64_t JLow = 0, JUp = 0, JS = 0, KS = 0;
    double LowFirst, LowCurrent, UpFirst, UpCurrent;
};
}  // namespace

std::vector<double> TV1D_denoise_v2(std::vector<double> input, double lambda)
{
  if (lambda == 0.0)
    qel_notice_stream() << "Lambda = 0, TVD will only be a minimization by the sum of squares" << std::endl;
  // A negative weight has no meaning for the minimisation; like 0 it leaves
  // the series as it is.
  if (input.size() < 2 || !(lambda > 0.0))
    return input;
  // The minimiser is the series' mean exactly when lambda is at least the
  // largest partial sum of deviations from the mean. Beyond it the sweep
  // would lose the data to rounding (a weight of 1e30 swamps every value),
  // so the mean is given directly.
  double sum = 0.0;
  for (double value : input)
    sum += value;
  const double mean = sum / static_cast<double>(input.size());
  double partial = 0.0;
  double largest = 0.0;
  for (std::size_t i = 0; i + 1 < input.size(); ++i)
  {
    partial += input[i] - mean;
    largest = std::max(largest, std::fabs(partial));
  }
  if (lambda >= largest)
    return std::vector<double>(input.size(), mean);
  return TVDenoiser(input, lambda).run();
}
