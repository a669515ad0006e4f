// The link check of one layer (cmake/layers.cmake): only its link matters, it never runs.
int main() { return 0; }
