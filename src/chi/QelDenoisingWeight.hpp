// The weight (lambda) of the total-variation denoising of M_chi that the
// knickpoint analysis uses when none is given: it grows with the concavity
// index m/n, because M_chi, and with it the size of its noise, does.
#ifndef QelDenoisingWeight_HPP
#define QelDenoisingWeight_HPP

// The weight for m/n from a fixed table of upper bounds: the first bound at
// least m/n (compared in double precision, so m/n = 0.1f, just above 0.1,
// takes the weight of the next bound) gives it; 2000 beyond the last bound.
float qel_denoising_weight_for_concavity(float m_over_n);

#endif
