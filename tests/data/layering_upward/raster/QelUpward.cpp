// A fixture for the layering check: a raster file that reaches up into the network layer.
#include "toolbox/QelTool.hpp"
#include "network/QelNetwork.hpp"
