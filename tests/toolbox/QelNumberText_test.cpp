// Numbers read from text at a given width: the nearest value of the width,
// and the numbers no value of it holds told from texts that are no number.
#include "toolbox/QelNumberText.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

TEST(QelNumberText, AFloatIsTheNearestToTheNumberWritten)
{
  struct Case
  {
      const char* text;
      float value;
  };
  const Case cases[] = {
      {"0.1", 0.1f},
      {" +2.5 ", 2.5f},
      // The largest float as its shortest text prints it, and a text a hair
      // above it that still rounds to it.
      {"3.4028235e+38", FLT_MAX},
      {"-3.4028235e+38", -FLT_MAX},
      {"3.40282356e+38", FLT_MAX},
      // The smallest floats: the normal one, and the subnormal 1.4e-45 that
      // 1e-45 (nearer to it than to 0) rounds to.
      {"1.17549435e-38", FLT_MIN},
      {"1e-45", std::numeric_limits<float>::denorm_min()},
      {"-1e-45", -std::numeric_limits<float>::denorm_min()},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    float value = -7;
    EXPECT_EQ(qel_read_float(c.text, value), QelNumberReading::Number);
    EXPECT_EQ(value, c.value);
  }
}

TEST(QelNumberText, NumbersNoFloatHoldsAreToldFromTextsThatAreNoNumber)
{
  struct Case
  {
      const char* text;
      QelNumberReading reading;
  };
  const Case cases[] = {
      // Beyond the largest float, by a hair (past the midpoint to 2^128) and
      // by far, on either side; and beyond even the widest type.
      {"3.4028236e+38", QelNumberReading::TooLarge},
      {"-1e39", QelNumberReading::TooLarge},
      {"1e400", QelNumberReading::TooLarge},
      {"1e99999", QelNumberReading::TooLarge},
      // Nearer 0 than half the smallest float: read as 0 of the sign.
      {"7e-46", QelNumberReading::NearZero},
      {"1e-320", QelNumberReading::NearZero},
      {"-1e-99999", QelNumberReading::NearZero},
      {"", QelNumberReading::NotANumber},
      {"steep", QelNumberReading::NotANumber},
      {"1,5", QelNumberReading::NotANumber},
      {"1e", QelNumberReading::NotANumber},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    float value = -7;
    EXPECT_EQ(qel_read_float(c.text, value), c.reading);
    if (c.reading == QelNumberReading::NearZero)
    {
      EXPECT_EQ(value, 0.0f);
      EXPECT_EQ(std::signbit(value), c.text[0] == '-');
    }
    else
    {
      EXPECT_EQ(value, -7.0f);
    }
  }
  // Infinity and NaN are read as such; the caller decides what they are.
  float value = 0;
  EXPECT_EQ(qel_read_float("inf", value), QelNumberReading::Number);
  EXPECT_TRUE(std::isinf(value));
  EXPECT_EQ(qel_read_float("nan", value), QelNumberReading::Number);
  EXPECT_TRUE(std::isnan(value));
}

TEST(QelNumberText, ADoubleHasItsOwnRange)
{
  // 1e39 is beyond every float but a double holds it; 1e-320 is a subnormal
  // double.
  double value = 0;
  EXPECT_EQ(qel_read_double("1e39", value), QelNumberReading::Number);
  EXPECT_EQ(value, 1e39);
  EXPECT_EQ(qel_read_double("1e-320", value), QelNumberReading::Number);
  EXPECT_GT(value, 0);
  EXPECT_EQ(qel_read_double("1e309", value), QelNumberReading::TooLarge);
  EXPECT_EQ(qel_read_double("1e-400", value), QelNumberReading::NearZero);
  EXPECT_EQ(value, 0.0);
}
