/* The maker's address and name, in the plugin's descriptor and the
 * element's metadata. */
#pragma once

#define TARNWICK_ORIGIN "https://tarnwick.example.org/"
#define TARNWICK_AUTHOR "The Tarnwick developers <" TARNWICK_ORIGIN ">"
