#pragma once

// Every public header of the bluetooth module.
