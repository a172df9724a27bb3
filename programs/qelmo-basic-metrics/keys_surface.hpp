// The keys of qelmo-basic-metrics read by its surface fit, the window-size
// table, the rock exposure index and roughness (steps_surface.cpp).
#ifndef BASIC_METRICS_KEYS_SURFACE_HPP
#define BASIC_METRICS_KEYS_SURFACE_HPP

#include "app/QelSharedKeys.hpp"

namespace basic_metrics_keys
{
// Declares the switches for rasters of one fitted surface, and for three tools that run apart from
// it. Smoothed elevation, curvatures, classification and gradients share surface_fitting_radius,
// while the exposure index and roughness have radii of their own. Main calls the surface fit
// without testing a switch and passes its result on to the flow block; the three tools follow it,
// each under its own switch.
inline const QelBoolKey print_smoothed_elevation = QelBoolKey(
    "print_smoothed_elevation", false,
    "Writes _SMOOTH: the elevation of the fitted surface.",
    "Fitted over surface_fitting_radius.");

inline const QelBoolKey print_profile_curvature = QelBoolKey(
    "print_profile_curvature", false,
    "Writes _PROFCURV: the profile curvature.",
    "Fitted over surface_fitting_radius.");

inline const QelBoolKey print_tangential_curvature = QelBoolKey(
    "print_tangential_curvature", false,
    "Writes _TANCURV: the tangential curvature.",
    "Fitted over surface_fitting_radius.");

// The limit of 0.1 is about 5.7 degrees. Peaks, pits and saddles lie where the surface is almost
// level, so 0 means a gentle cell of no such form, while nodata can also mean a cell that is too
// steep.
inline const QelBoolKey print_point_classification = QelBoolKey(
    "print_point_classification", false,
    "Writes _CLASS: 1 peak, 2 pit, 3 saddle, 0 other.",
    "Cells steeper than 0.1 are nodata.");

inline const QelBoolKey print_directional_gradients = QelBoolKey(
    "print_directional_gradients", false,
    "Writes _DDX and _DDY: the gradients toward east and north.",
    "Fitted over surface_fitting_radius.");

inline const QelBoolKey calculate_window_size = QelBoolKey(
    "calculate_window_size", false,
    "Writes _WindowSize.csv: curvature statistics at 15 fitting radii.",
    "Very slow; use it to choose surface_fitting_radius.");

inline const QelBoolKey print_REI_raster = QelBoolKey(
    "print_REI_raster", false,
    "Writes _REI: the rock exposure index.",
    "1 where the fitted plane is steeper than REI_critical_slope.");

inline const QelBoolKey print_roughness_rasters = QelBoolKey(
    "print_roughness_rasters", false,
    "Writes the roughness rasters s1, s2 and s3.",
    "From the orientation of surface normals within roughness_radius.");

// This is rise over run, not degrees: the default of 1 is a slope of 45 degrees.
inline const QelFloatKey REI_critical_slope = QelFloatKey(
    "REI_critical_slope", 1.0f, "1",
    "Slope above which a cell counts as exposed rock.",
    "")
    .at_least(0);

inline const QelFloatKey REI_window_radius = QelFloatKey(
    "REI_window_radius", 10.0f, "10",
    "Radius in metres of the plane fits of the REI.",
    "")
    .greater_than(0);

inline const QelFloatKey roughness_radius = QelFloatKey(
    "roughness_radius", 3.0f, "3",
    "Radius in metres over which surface normals are gathered.",
    "")
    .greater_than(0)
    .within_grid(QelGridBound::LongerSideInMetres);
}  // namespace basic_metrics_keys

#endif
