// A stand-in for osascript that does nothing at all.
int main() { return 0; }
