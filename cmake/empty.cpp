// SPDX-License-Identifier: LGPL-2.1-or-later
// Keeps a library target valid while its folder has no sources yet.
