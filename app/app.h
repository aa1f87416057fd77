#pragma once

// Every public header of the app module.
