// The binary file jobs that ask instead of refusing a band not marked binary.
#include "binary_frame.h"

namespace rvprep {

int clean_binary_job_asking(rvx* src, long srcBand, const CString& path) {
    return binary::run_file_job_asking(binary::clean_rule(), src, srcBand, path);
}

int deburr_job_asking(rvx* src, long srcBand, const CString& path) {
    return binary::run_file_job_asking(binary::burr_rule(), src, srcBand, path);
}

}  // namespace rvprep
