#pragma once

// Every public header of the simulated platform.
