// The synthetic atmosphere grids live with the shared test helpers; this name
// stays for the cosmogenic suites and benchmarks that include it from here.
#include "../support/AtmosphereFixture.hpp"
