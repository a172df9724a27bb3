// The nodata rules: how a header's nodata label reads in the cells' type, and
// which cells are nodata.
#include "raster/QelRasterFormat.hpp"

// ===========================================================================
// Nodata
// ===========================================================================

QelLabelType qel_envi_label_type(int data_type)
{
  switch (data_type)
  {
    case 4:
      return QelLabelType::Float32;
    case 13:
      return QelLabelType::UnsignedInt32;
    default:
      return QelLabelType::Exact;
  }
}

double qel_label_in_cell_type(double label, QelLabelType type)
{
  switch (type)
  {
    case QelLabelType::Float32:
      return static_cast<double>(static_cast<float>(label));
    case QelLabelType::UnsignedInt32:
      return label >= 2147483648.0 && label < 4294967296.0 ? label - 4294967296.0 : label;
    case QelLabelType::Exact:
      break;
  }
  return label;
}

QelNoDataRule qel_nodata_rule(double header_value, QelLabelType type)
{
  QelNoDataRule rule;
  if (std::isnan(header_value))
  {
    rule.NoDataValue = -9999;
    rule.MatchNaN = true;
    return rule;
  }
  if (header_value > -2147483649.0 && header_value < 2147483648.0)
  {
    rule.NoDataValue = static_cast<int>(header_value);  // toward zero
    if (static_cast<double>(rule.NoDataValue) != header_value)
    {
      // A fractional nodata: its cells still read as nodata.
      rule.MatchFileValue = true;
      rule.FileValue = qel_label_in_cell_type(header_value, type);
    }
    return rule;
  }
  // Beyond the int range (such as the most negative float).
  rule.NoDataValue = -9999;
  rule.MatchFileValue = true;
  rule.FileValue = qel_label_in_cell_type(header_value, type);
  rule.MatchHuge = true;
  return rule;
}

QelNoDataRule qel_default_nodata_rule()
{
  return QelNoDataRule();
}
