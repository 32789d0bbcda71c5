#!/usr/bin/env bash
# Signs the one file named by its argument with the certificate in
# TARNWICK_SIGN_PFX (and a time stamp from TARNWICK_SIGN_TSA, when set): what
# makensis runs on the installer and on the uninstaller it carries
# (!finalize, !uninstfinalize), so both are signed like the launcher.
set -euo pipefail
# shellcheck source=scripts/lib/authenticode.sh
. "$(dirname "$0")/authenticode.sh"
authenticode_sign "$TARNWICK_SIGN_PFX" "${TARNWICK_SIGN_TSA:-}" "$1"
