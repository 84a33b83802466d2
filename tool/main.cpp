#include "tool/cli.h"

int main(int argc, char** argv) { return hnote::tool::RunMsgbase(argc, argv); }
