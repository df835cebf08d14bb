#pragma once
// The process-wide extraction stop flag: set by the installer dialog's Stop,
// cleared when the next installer dialog is created, read by the extraction
// at every progress report.

namespace lumbra::provision {

void SetExtractionStop(bool stop);
bool ExtractionStopRequested();

}  // namespace lumbra::provision
