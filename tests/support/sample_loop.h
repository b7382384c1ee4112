/* An attribute for the shared per-sample functions, which the fuzz target
 * defines (before including any of these headers) to keep them out of its
 * coverage feedback: traced, their comparisons would dominate its run time. */
#pragma once

#ifndef TARNWICK_SAMPLE_LOOP
#define TARNWICK_SAMPLE_LOOP
#endif
