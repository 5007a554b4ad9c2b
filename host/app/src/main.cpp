// QorVeltrix: the operator's program of the spectrometer microscope.
#include <string>
#include <vector>

#include "qor/ui/app.h"
#include "veltrix_app.h"

int main(int argc, char** argv) {
  qor::ui::UiApp app(argc, argv, "QorVeltrix");
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  qor::app::VeltrixApp veltrix(app, args);
  return veltrix.Run();
}
