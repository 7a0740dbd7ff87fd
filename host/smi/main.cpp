#include "smi.hpp"

int main(int argc, char** argv) { return quil_smi_main(argc, argv); }
