// The program entry of scanhalsvc and its copies scanhalsvc_NNNN_D.
#include "service_module.h"

int main() { return halsvc::Module().WinMain(); }
