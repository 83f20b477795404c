// How many files this process may hold open, and how many it holds: servers raise their soft
// limit to the hard one at start, and look at what is left before they open a set of files.
//
//   const sys::DescriptorLimit limit = sys::raise_descriptor_limit();
//   log("descriptor limit %ld", limit.soft);
#pragma once

namespace sys {

struct DescriptorLimit {
    long soft = 0;
    long hard = 0;
};

// The limits now (0 for a limit that cannot be read; an unlimited hard limit as the largest
// number the kernel allows a process).
DescriptorLimit descriptor_limit();

// Sets the soft limit to the hard one; the limits in force after.
DescriptorLimit raise_descriptor_limit();

// The descriptors this process has open now; -1 when they cannot be counted.
long descriptors_in_use();

} // namespace sys
