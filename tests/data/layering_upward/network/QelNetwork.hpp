#pragma once
#include "raster/QelUpward.hpp"
