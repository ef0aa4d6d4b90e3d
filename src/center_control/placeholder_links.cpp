// Stand-ins of the calls declared in placeholder_links.h and of the members
// of other subsystems the interfaces and the node manager call; each goes
// when the real one is built.
#include "placeholder_links.h"

