// Counts the process's open descriptors, so that a test can show that an operation
// closed every file it opened, failures included.
#pragma once

namespace hnote::testing {

// Entries of /proc/self/fd, less the one the listing itself holds open.
int OpenDescriptorCount();

}  // namespace hnote::testing
