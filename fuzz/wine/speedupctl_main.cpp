// speedupctl's command line as it ships, its wmain renamed so that the fuzz
// target can call it with the commands, the output and qor.dll's binding
// stood in for (speedupctl_args_fuzz.cpp).
#define wmain SpeedupctlMain
#include "../../tools/speedupctl/speedupctl.cpp"
