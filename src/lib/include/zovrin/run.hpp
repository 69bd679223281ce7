#pragma once

namespace zovrin {

// Assembles the application and runs it until its event loop ends.
void run();

}  // namespace zovrin
