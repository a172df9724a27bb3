// The channel of a basin after a step change of uplift, in chi: the
// erodibility that gives the basin its relief at the old uplift rate, the
// steady steepness before and after the step, and the chi and elevation the
// knickpoint has reached since.
#ifndef QelStepChangeChannel_HPP
#define QelStepChangeChannel_HPP

struct QelStepChangeChannel
{
    float K = 0;
    // Steepness (U / K)^(1/n) at the old and at the new uplift rate.
    float SteepnessOld = 0, SteepnessNew = 0;
    float KnickpointChi = 0, KnickpointElevation = 0;

    // True when K and both steepnesses are finite and above 0: a very small or
    // very large n can take them beyond the range of a float.
    bool has_finite_channel() const;
};

// Steepness of a steady channel under uplift U: (U / K)^(1/n).
float qel_steady_steepness(float uplift, float K, float n);

// The channel of a basin whose chi reaches chi_max and whose relief was
// old_relief at steady state under uplift_old, `age` years after uplift
// changed to uplift_new, above an outlet at z_outlet. For n = 1 the
// knickpoint travels at K in chi; for n > 1 it sits where the old and the new
// steady profiles meet; for n < 1 it is the front of the new profile. All in
// float, as the rasters it feeds.
QelStepChangeChannel qel_step_change_channel(float old_relief, float chi_max, float uplift_old, float uplift_new,
                                             float n, float age, float z_outlet);

#endif
