"""Debian packages that the scripts trying further desktops install first."""
import os
import subprocess


def install_missing(packages):
    """Installs those of the packages that are not installed (as root, or
    through sudo); another install at the same moment holds dpkg's lock, and
    is waited for."""
    missing = [p for p in packages if "install ok installed" not in subprocess.run(
        ["dpkg-query", "-W", "-f=${Status}", p], capture_output=True, text=True).stdout]
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    wait_for_lock = ["-o", "DPkg::Lock::Timeout=600"]
    subprocess.run(sudo + ["apt-get", *wait_for_lock, "update", "-qq"], check=True)
    subprocess.run(sudo + ["apt-get", *wait_for_lock, "install", "-y", "-qq", "--no-install-recommends"] + missing,
                   check=True, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
